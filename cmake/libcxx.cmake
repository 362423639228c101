# Builds with clang++ and LLVM's standard library, libc++, in place of the system's libstdc++.
# Everything links libc++, GoogleTest included, which is why the libcxx preset builds it from
# its sources.
# GoogleTest enables C as well as C++.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT -stdlib=libc++)
endforeach()
