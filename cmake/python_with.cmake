# demo_python_with(VARIABLE MODULE): sets VARIABLE to a Python 3 that can import MODULE, or leaves
# it unset. Debian's packages of Python modules serve Debian's own python3, and a python3 found
# first on PATH (a virtual environment, pyenv) may lack them, so each is tried.
function(demo_python_with variable module)
    find_program(DEMO_PATH_PYTHON NAMES python3 python)
    foreach(candidate IN ITEMS ${DEMO_PATH_PYTHON} /usr/bin/python3)
        execute_process(COMMAND ${candidate} -c "import ${module}"
            RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
        if(missing EQUAL 0)
            set(${variable} ${candidate} PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()
