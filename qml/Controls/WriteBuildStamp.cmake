# Writes the build stamp source:
#   cmake -DOUTPUT=<file> [-DSOURCE_DIR=<checkout> -DGIT=<git>] -P WriteBuildStamp.cmake
# The stamp is the time of the sources, not of the build, so a build with nothing changed writes
# the same file and links nothing again: SOURCE_DATE_EPOCH when it is set, else the time of the
# checkout's commit. Without either (sources outside git) the first stamp stays.
# string(TIMESTAMP) follows SOURCE_DATE_EPOCH, in UTC like the compiler's __DATE__ and __TIME__
# under it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND GIT AND SOURCE_DIR)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${OUTPUT}")
    return()
endif()
string(TIMESTAMP month "%b" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP rest "%Y %H:%M:%S" UTC)
# The compiler pads the day with a blank, not a zero.
string(REGEX REPLACE "^0" " " day "${day}")
set(content "#include \"BuildStamp.h\"\n\nconst char *buildStampText()\n{\n    return \"${month} ${day} ${rest}\";\n}\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
