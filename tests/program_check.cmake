# Runs one program as a user would and checks what it shows, for a platform where capture cannot
# run it. cmake -P, with:
#   LAUNCH     the command that runs the program: an emulator's, if any, then the program
#   NAME       the program's name, which begins its report
#   LINES      what it prints, one line to each element, separated by commas
#   LINE_END   CRLF or LF, the platform's end of a line in text mode
#   OUTPUT     ToAFile: it writes LINES to a file and ends with 0; OnAFullDevice: its output is
#              /dev/full, so it writes nothing there, reports one line and ends with 1
#   WORK       a folder of the test's own, for the file
cmake_minimum_required(VERSION 3.25)

if(LINE_END STREQUAL "CRLF")
    set(eol "\r\n")
else()
    set(eol "\n")
endif()

# CMake reads text and a process's output with "\r\n" turned into "\n", so what the program
# wrote is read and compared in hex, byte by byte.
file(MAKE_DIRECTORY ${WORK})
if(OUTPUT STREQUAL "ToAFile")
    set(output_file ${WORK}/output.txt)
    string(REPLACE "," ";" lines "${LINES}")
    list(JOIN lines "${eol}" expected_output)
    string(APPEND expected_output "${eol}")
    set(expected_status 0)
    set(expected_error "")
elseif(OUTPUT STREQUAL "OnAFullDevice")
    set(output_file /dev/full)
    set(expected_status 1)
    set(expected_error "${NAME}: cannot write to standard output: No space left on device${eol}")
else()
    message(FATAL_ERROR "OUTPUT is ToAFile or OnAFullDevice, not '${OUTPUT}'")
endif()

execute_process(COMMAND ${LAUNCH}
    OUTPUT_FILE ${output_file} ERROR_FILE ${WORK}/error.txt RESULT_VARIABLE status)

# Appends to faults what the program showed on one channel, if it is not what was expected.
function(compare channel file expected)
    file(READ ${file} actual_hex HEX)
    string(HEX "${expected}" expected_hex)
    if(NOT actual_hex STREQUAL expected_hex)
        file(READ ${file} actual)
        string(APPEND faults "\n  ${channel}: [${actual}], where [${expected}] was expected"
            "\n    in hex: ${actual_hex}, where ${expected_hex} was expected")
        set(faults "${faults}" PARENT_SCOPE)
    endif()
endfunction()

set(faults "")
if(NOT status STREQUAL expected_status)
    string(APPEND faults "\n  status: ${status}, where ${expected_status} was expected")
endif()
compare("standard error" ${WORK}/error.txt "${expected_error}")
if(OUTPUT STREQUAL "ToAFile")
    compare("standard output" ${output_file} "${expected_output}")
endif()
if(faults)
    list(JOIN LAUNCH " " command)
    message(FATAL_ERROR "${command}, with its output ${OUTPUT}:${faults}")
endif()
