# Values that the logic must not hard-code: each is a cache variable with its
# default, written into a generated header.

set(VOKARI_KEY_MATERIAL "vokari/key-store/material:7c1e94b2a05f3d68e7b19c42d0a5f831"
    CACHE STRING "58-byte material that scrambles the stored API key")
set(VOKARI_API_BASE "https://api.openai.com/v1"
    CACHE STRING "Public OpenAI API base URL")
set(VOKARI_API_BASE_EU "https://eu.api.openai.com/v1"
    CACHE STRING "EU-region OpenAI API base URL")
set(VOKARI_WEBSITE "https://vokari.app"
    CACHE STRING "Product website named where an update cannot be installed")
set(VOKARI_UPDATE_ENDPOINT "https://vokari.app/updates/latest.json"
    CACHE STRING "Release manifest URL of the updater")
set(VOKARI_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTZERThBQTkwNjdCMzI5QQpSV1NhTW5zR3FZcmVsdVg4RFFHcUxCZnRGZG12Rmd6Zi9sSkFpVzhuSmc4Y3IxN2hKUDNlVkVZRwo="
    CACHE STRING "Base64 of the minisign public key that signs releases")

string(LENGTH "${VOKARI_KEY_MATERIAL}" _vokari_key_len)
if(NOT _vokari_key_len EQUAL 58)
  message(FATAL_ERROR "VOKARI_KEY_MATERIAL must be exactly 58 bytes (got ${_vokari_key_len})")
endif()

set(VOKARI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${VOKARI_GENERATED_DIR}/vokari/build_config.h @ONLY)

# The program's version, endpoint and key, as one object that every
# executable but the updater's own test builds links (see src/app/identity.h).
set(VOKARI_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/cmake/identity.cpp.in
               ${VOKARI_GENERATED_DIR}/vokari/identity.cpp @ONLY)
