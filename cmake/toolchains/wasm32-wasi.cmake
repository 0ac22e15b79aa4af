# WebAssembly (wasm32-wasi) for the page in the browser, with Debian's
# clang-14 and lld-14, wasi-libc and libc++ for wasm32 (packages clang-14,
# lld-14, wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32). The compiler finds wasi-libc and libc++ in
# their Debian places by itself. Programs are modules without a main (WASI
# "reactor"), built with web/CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# wasm32-wasi's libc++ is built without exceptions; a failed allocation
# traps, which the JavaScript binding catches.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
# -DZVKPACK_WASM_SIMD=ON: WebAssembly SIMD (fixed-width 128-bit vectors).
if(ZVKPACK_WASM_SIMD)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -msimd128")
endif()
# A test program could not be run here; a library links without a runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
