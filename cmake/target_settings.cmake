# demo_target_settings, demo_classes and demo_gdb_printer: the settings of every target of the
# project, the classes that the tests and benchmarks link, and GDB's printer beside a binary.

include(CheckIPOSupported)

# clang++ links the sanitizers' runtime into each program, and g++ as a shared library. Shared, a
# library that a test preloads into a program comes ahead of the runtime's allocator, as it comes
# ahead of the C++ library's, so the sanitized clang++ build takes it shared too, and finds it
# where clang++ keeps it.
if(DEMO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
        OUTPUT_VARIABLE demo_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(demo_shared_sanitizers -shared-libsan LINKER:-rpath,${demo_clang_runtime_dir})
endif()

# Link-time optimisation needs an archiver and a ranlib that read the compiler's object code: with
# clang++, those of its own LLVM version, which CMake takes where it finds them, as llvm-ar-16 for
# clang++-16. A Release build is the one made for link-time optimisation, the benchmarks' figures
# among it, so it stops where LTO cannot be had instead of going on without it.
check_ipo_supported(RESULT demo_ipo_supported OUTPUT demo_ipo_message LANGUAGES CXX)
if(NOT demo_ipo_supported)
    set(demo_ipo_failure "Link-time optimisation is not available with ${CMAKE_CXX_COMPILER} "
        "(${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}), archiver "
        "${CMAKE_CXX_COMPILER_AR} and ranlib ${CMAKE_CXX_COMPILER_RANLIB}. Install those of the "
        "compiler, or name them in CMAKE_CXX_COMPILER_AR and CMAKE_CXX_COMPILER_RANLIB. "
        "CMake's check of it said: ${demo_ipo_message}")
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        message(FATAL_ERROR ${demo_ipo_failure})
    endif()
    message(STATUS ${demo_ipo_failure})
endif()

# The settings that every target of this project carries: C++20 without extensions, the
# warnings we hold the code to, link-time optimisation in release builds and, when asked for,
# the sanitizers or coverage instrumentation.
function(demo_target_settings target)
    target_compile_features(${target} PRIVATE cxx_std_20)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        INTERPROCEDURAL_OPTIMIZATION_RELEASE ${demo_ipo_supported})
    # MSVC's cl, and clang-cl, take options of their own; CMAKE_COMPILE_WARNING_AS_ERROR turns the
    # warnings into errors for every compiler.
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive-)
        # MSVC's library deprecates the standard functions that have a form of its own, such as
        # std::strerror beside its strerror_s; the code here uses the standard ones.
        target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
    endif()
    if(DEMO_SANITIZE)
        # clang++'s -fsanitize=undefined checks that a floating value converted to an integer
        # type fits in it, and g++'s leaves that check out, so g++ is asked for it by name: an
        # answer is judged by the same checks under either compiler. docs/reference.md says which
        # checks remain one compiler's own.
        set(sanitize address,undefined)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            string(APPEND sanitize ,float-cast-overflow)
        endif()
        set(sanitizers -fsanitize=${sanitize} -fno-sanitize-recover=all)
        target_compile_options(${target} PRIVATE ${sanitizers} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE ${sanitizers} ${demo_shared_sanitizers})
    endif()
    # An exercise's build is unoptimised, so that every function of the learner's and of the
    # tests keeps a frame of its own: optimised, a call in last place becomes a jump, and a
    # sanitizer's report of an array released twice would name neither lifo::~lifo nor the
    # operator delete[] it calls, only the test that destroyed the stack.
    if(DEMO_EXERCISE AND NOT MSVC)
        target_compile_options(${target} PRIVATE -O0)
    endif()
    if(DEMO_COVERAGE)
        set(coverage -fprofile-instr-generate -fcoverage-mapping)
        target_compile_options(${target} PRIVATE ${coverage})
        target_link_options(${target} PRIVATE ${coverage})
    endif()
endfunction()

# demo_classes(NAME SOURCES): NAME_classes, the program NAME's source, SOURCES/NAME.cpp, compiled
# a second time with main renamed to NAME_main, so that a test or benchmark binary can link the
# program's class and bring its own main.
function(demo_classes name sources)
    add_library(${name}_classes OBJECT ${sources}/${name}.cpp)
    target_compile_definitions(${name}_classes PRIVATE main=${name}_main)
    target_include_directories(${name}_classes PUBLIC ${sources})
    demo_target_settings(${name}_classes)
endfunction()

# demo_gdb_printer(TARGET): GDB's printer of a lifo, beside the binary of TARGET, which holds one.
# GDB loads FILE-gdb.py with the binary FILE beside it, once its auto-load safe-path trusts the
# folder: there, it shows a lifo as its elements. The printer is written into the build's folder
# when the build is generated.
set(demo_gdb_printer_source ${CMAKE_CURRENT_LIST_DIR}/../gdb/lifo_printer.py)
function(demo_gdb_printer target)
    file(GENERATE OUTPUT "$<TARGET_FILE:${target}>-gdb.py" INPUT ${demo_gdb_printer_source})
endfunction()
