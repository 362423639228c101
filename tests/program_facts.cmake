# cmake -P program_facts.cmake -- FROM TO [MEMBER KEY TEXT]...
# Writes TO, the JSON of the file FROM with each TEXT set as a string: KEY of MEMBER, where KEY
# is the name of a member of an object, or the index of an element of an array. The build runs
# it to write tests/program-facts.json, whose paths it knows whole only as it runs.

# TEXT as a JSON string, in its quotes.
function(json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    # The control characters, which a JSON string holds only as escapes: \u0001 to \u001f.
    foreach(code RANGE 1 31)
        string(ASCII ${code} character)
        math(EXPR escape "0x10000 + ${code}" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${escape}" 3 4 escape)
        string(REPLACE "${character}" "\\u${escape}" text "${text}")
    endforeach()
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The arguments after --, at CMAKE_ARGV4 onwards.
file(READ "${CMAKE_ARGV4}" facts)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(at RANGE 6 ${last} 3)
    math(EXPR key "${at} + 1")
    math(EXPR text "${at} + 2")
    json_string(string "${CMAKE_ARGV${text}}")
    string(JSON facts SET "${facts}" "${CMAKE_ARGV${at}}" "${CMAKE_ARGV${key}}" "${string}")
endforeach()
file(WRITE "${CMAKE_ARGV5}" "${facts}\n")
