# Writes OUTPUT, a header that holds the text of INPUT as the C++ raw string
# love::kBootLua. Run with cmake -DINPUT=... -DOUTPUT=... -P embed.cmake.
file(READ "${INPUT}" text)
set(delimiter "love_boot_lua")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#pragma once\n\nnamespace love {\ninline constexpr const char *kBootLua = R\"${delimiter}(${text})${delimiter}\";\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
