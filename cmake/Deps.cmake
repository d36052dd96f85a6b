# Third-party libraries. Each is an imported target; a library links only what
# it includes. pkg-config is used where find_package is broken or partial.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)

if(ZZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
