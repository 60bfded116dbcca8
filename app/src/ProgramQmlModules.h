#pragma once

#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

// The orvane QML modules are static plugins: their registration is pulled into the program here.
// Included by exactly one source file of each executable that links the modules' plugin
// libraries: the program's entry, and the end-to-end tests, which load the program's own window.
Q_IMPORT_QML_PLUGIN(orvane_BrandingPlugin)
Q_IMPORT_QML_PLUGIN(orvane_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(orvane_UtilPlugin)
Q_IMPORT_QML_PLUGIN(orvane_ResourcesPlugin)
Q_IMPORT_QML_PLUGIN(orvane_SceneDescriptionPlugin)
Q_IMPORT_QML_PLUGIN(MatLab_GUIPlugin)
Q_IMPORT_QML_PLUGIN(orvane_RobotCommunicationPlugin)
