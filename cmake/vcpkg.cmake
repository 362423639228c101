# The toolchain file of every preset but windows and libcxx. Away from Linux, where the
# environment variable VCPKG_ROOT names a vcpkg installation, it hands over to vcpkg's toolchain,
# which installs what vcpkg.json names as the project is configured, and lets find_package find
# it. On Linux, and where VCPKG_ROOT is not set, it does nothing, and find_package finds the
# system's packages.
if(NOT CMAKE_HOST_LINUX AND DEFINED ENV{VCPKG_ROOT})
    include("$ENV{VCPKG_ROOT}/scripts/buildsystems/vcpkg.cmake")
endif()
