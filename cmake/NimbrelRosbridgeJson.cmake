# How the rosbridge topic-frame reader (robot/src/RosBridgeFrameReader.cpp) builds Qt's JSON
# values. With Qt 6.4 it builds them straight into Qt's own storage through QtCore's private
# headers (qt6-base-private-dev): that layout is checked for Qt 6.4 only. Any other Qt, or
# NIMBREL_ROSBRIDGE_PUBLIC_JSON=ON, builds them through Qt's public JSON API and needs no private
# header. Both give the values QJsonDocument gives; the reader's and the client's tests hold
# either to that.
option(NIMBREL_ROSBRIDGE_PUBLIC_JSON
    "Build rosbridge topic messages through Qt's public JSON API, also on Qt 6.4" OFF)

# Call after find_package(Qt6 ... Core).
function(nimbrel_rosbridge_json target)
    if(NOT NIMBREL_ROSBRIDGE_PUBLIC_JSON AND Qt6_VERSION VERSION_GREATER_EQUAL 6.4
            AND Qt6_VERSION VERSION_LESS 6.5)
        target_compile_definitions(${target} PRIVATE NIMBREL_ROSBRIDGE_QT_STORAGE=1)
        target_link_libraries(${target} PRIVATE Qt6::CorePrivate)
        message(STATUS "${target}: rosbridge messages built in Qt ${Qt6_VERSION}'s own storage")
    else()
        message(STATUS "${target}: rosbridge messages built through Qt's public JSON API")
    endif()
endfunction()
