# Third-party libraries. Each is an imported target; a library links only what
# it includes. pkg-config is used where find_package is broken or partial.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(date REQUIRED)   # date::date, date::date-tz

# PkgConfig::<NAME> targets.
foreach(spec IN ITEMS
    "RE2 re2" "UTF8PROC libutf8proc" "OPENSSL openssl" "LIBCRYPTO libcrypto"
    "WEBKIT webkit2gtk-4.1" "GTK gtk+-3.0" "CURL libcurl" "HTTPLIB cpp-httplib"
    "XAPIAN xapian-core" "RNP librnp" "SECRET libsecret-1" "FYAML libfyaml"
    "ARGON2 libargon2" "ZIP libzip" "ARCHIVE libarchive" "GUMBO gumbo"
    "PUGIXML pugixml" "ICAL libical" "EXPAT expat" "SIMDJSON simdjson" "ZLIB zlib")
  string(REPLACE " " ";" parts "${spec}")
  list(GET parts 0 var)
  list(GET parts 1 module)
  pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
endforeach()

# FFmpeg's libraries, for the audio decoder alone.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)

if(ZZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
