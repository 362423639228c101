# demo_target_settings, for the project's build and the exercises' (exercises/CMakeLists.txt),
# each of which includes this file after its project().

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

check_ipo_supported(RESULT demo_ipo_supported OUTPUT demo_ipo_message LANGUAGES CXX)
if(NOT demo_ipo_supported)
    message(STATUS "Interprocedural optimisation is not available: ${demo_ipo_message}")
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
        set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
        target_compile_options(${target} PRIVATE ${sanitizers} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE ${sanitizers} ${demo_shared_sanitizers})
    endif()
    if(DEMO_COVERAGE)
        set(coverage -fprofile-instr-generate -fcoverage-mapping)
        target_compile_options(${target} PRIVATE ${coverage})
        target_link_options(${target} PRIVATE ${coverage})
    endif()
endfunction()
