# Outside libraries, found once and exposed as imported targets named dep::<name>.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
if(ZB_TESTS)
  find_package(GTest REQUIRED)
endif()

add_library(dep::json INTERFACE IMPORTED)
target_link_libraries(dep::json INTERFACE nlohmann_json::nlohmann_json)
add_library(dep::fmt INTERFACE IMPORTED)
target_link_libraries(dep::fmt INTERFACE fmt::fmt)
add_library(dep::zlib INTERFACE IMPORTED)
target_link_libraries(dep::zlib INTERFACE ZLIB::ZLIB)
add_library(dep::crypto INTERFACE IMPORTED)
target_link_libraries(dep::crypto INTERFACE OpenSSL::Crypto)
add_library(dep::icu INTERFACE IMPORTED)
target_link_libraries(dep::icu INTERFACE ICU::uc ICU::i18n)
add_library(dep::re2 INTERFACE IMPORTED)
target_link_libraries(dep::re2 INTERFACE PkgConfig::RE2)
add_library(dep::uuid INTERFACE IMPORTED)
target_link_libraries(dep::uuid INTERFACE PkgConfig::UUID)

# libjq brings its regular-expression library itself. That library also defines the POSIX regcomp
# and regexec; linked directly, it would come before the C library and take those calls from
# programs (GoogleTest's death-test matchers among them) that expect the C library's.
find_library(JQ_LIBRARY jq REQUIRED)
add_library(dep::jq INTERFACE IMPORTED)
target_link_libraries(dep::jq INTERFACE ${JQ_LIBRARY})

find_library(PHONENUMBER_LIBRARY phonenumber REQUIRED)
add_library(dep::phonenumber INTERFACE IMPORTED)
target_link_libraries(dep::phonenumber INTERFACE ${PHONENUMBER_LIBRARY})

find_library(ROCKSDB_LIBRARY rocksdb REQUIRED)
add_library(dep::rocksdb INTERFACE IMPORTED)
target_link_libraries(dep::rocksdb INTERFACE ${ROCKSDB_LIBRARY} Threads::Threads)

# The server program's allocator. Its request and assembly threads allocate and free small blocks
# side by side, where the C library's heap spent about a third of the server's processor time
# (merging free blocks, searching its lists, growing and trimming). Sanitizer and fuzz builds keep
# the sanitizers' own allocator.
if(NOT ZB_SANITIZE AND NOT ZB_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  add_library(dep::allocator INTERFACE IMPORTED)
  target_link_libraries(dep::allocator INTERFACE PkgConfig::JEMALLOC)
endif()

# Beast/Asio are header-only here; only the server's transport includes them.
find_package(Boost 1.74 REQUIRED)
add_library(dep::boost INTERFACE IMPORTED)
target_link_libraries(dep::boost INTERFACE Boost::headers Threads::Threads)
