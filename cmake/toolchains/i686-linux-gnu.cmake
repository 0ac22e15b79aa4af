# 32-bit x86 build with the Debian compiler for i686 (g++-i686-linux-gnu). The
# programs run natively on an x86-64 Linux host, so this is not a cross build
# for CMake: CMAKE_SYSTEM_PROCESSOR stays the host's (x86_64), as in any
# 32-bit build made on a 64-bit machine with -m32. The programs take their
# loader and libraries from the cross compiler's directory, so that they need
# no 32-bit libraries installed on the host.
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(zvkpack_i686_libs /usr/i686-linux-gnu/lib)
# An RPATH, not a RUNPATH, so that it holds for the libraries' own dependencies too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${zvkpack_i686_libs}/ld-linux.so.2 -Wl,-rpath,${zvkpack_i686_libs} -Wl,--disable-new-dtags")
