// usb-pelto: runs a program with a simulated Pelto plugged in over USB (see UsbPeltoLauncher.h and
// docs/testing-usb.md).
#include "UsbPeltoLauncher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using nimbrel::test::UsbPeltoLauncher;

// Splits the command line at the first "--": the part before it goes to the option parser, the
// part after it becomes the program to run and its arguments. Both end up in one
// UsbPeltoLauncher::Options, which the launcher is built from before the Qt event loop runs. Usage
// errors caught here return 2 and a failed start returns 1; otherwise the exit code is the
// launcher's, read once the loop has ended.
int main(int argc, char *argv[])
{
    // What follows "--" is the program and its arguments, untouched by the option parser.
    int separator = 1;
    // Stops at the first "--", so a later one is passed on to the program. Without any, separator
    // ends equal to argc.
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        ++separator;

    // QCoreApplication keeps a reference to this count, so it must be a variable that outlives the
    // application. argc itself keeps the full count for the checks and the loop below.
    int applicationArgc = separator;
    QCoreApplication application(applicationArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("usb-pelto"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs PROGRAM with a simulated Pelto (pelto-sim) plugged in over USB.\n"
                       "Run it under umockdev-wrapper. Commands on standard input: unplug, plug, "
                       "quit.\nA program built with AddressSanitizer runs without the leak check "
                       "at exit unless ASAN_OPTIONS sets detect_leaks."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("-- PROGRAM [ARGUMENTS...]"),
                                 QStringLiteral("The program to start."));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          QStringLiteral("Serial of the simulated device."),
                                          QStringLiteral("serial"), QStringLiteral("PLT-USB-0001"));
    const QCommandLineOption simSocketOption(
        QStringLiteral("sim-socket"),
        QStringLiteral("Use a pelto-sim already listening with --usb-socket PATH."),
        QStringLiteral("path"));
    const QCommandLineOption simArgOption(
        QStringLiteral("sim-arg"),
        QStringLiteral("One more argument for the pelto-sim started here (repeatable)."),
        QStringLiteral("argument"));
    const QCommandLineOption filesOption(
        QStringLiteral("files"),
        QStringLiteral("Folder the simulated Pelto serves as its file system (its logs in "
                       "log/); without it, an empty temporary folder."),
        QStringLiteral("folder"));
    const QCommandLineOption simOption(
        QStringLiteral("sim"), QStringLiteral("pelto_sim.py to start."), QStringLiteral("path"),
        QStringLiteral(NIMBREL_PELTO_SIM_SCRIPT));
    parser.addOptions({ serialOption, simSocketOption, filesOption, simArgOption, simOption });
    // Prints and exits by itself on --help or an unknown option, so --help works without a
    // program.
    parser.process(application);
    // True both when "--" is missing and when it is the last argument; past this point
    // argv[separator + 1] exists.
    if (separator + 1 >= argc) {
        std::fprintf(stderr, "usb-pelto: no program given after --\n");
        return 2;
    }

    UsbPeltoLauncher::Options options;
    options.serial = parser.value(serialOption);
    options.simSocket = parser.value(simSocketOption);
    if (parser.isSet(filesOption)) {
        if (parser.isSet(simSocketOption)) {
            std::fprintf(stderr,
                         "usb-pelto: --files is for the pelto-sim started here; give it "
                         "to the one listening on --sim-socket\n");
            return 2;
        }
        options.simArguments << QStringLiteral("--files") << parser.value(filesOption);
    }
    // Each value stays one argument, in the order given: --sim-arg=--heartbeat-ms --sim-arg=600000
    // adds two.
    options.simArguments << parser.values(simArgOption);
    options.simScript = parser.value(simOption);
    options.lsanSuppressions = QStringLiteral(NIMBREL_LSAN_SUPPRESSIONS);
    // For "usb-pelto --serial X -- app -v", separator is 3, the program is argv[4] and its
    // arguments start at argv[5].
    options.program = QString::fromLocal8Bit(argv[separator + 1]);
    for (int i = separator + 2; i < argc; ++i)
        options.programArguments << QString::fromLocal8Bit(argv[i]);

    UsbPeltoLauncher launcher(options);
    launcher.catchSignals();
    if (!launcher.start())
        return 1;
    QCoreApplication::exec();
    return launcher.exitCode();
}
