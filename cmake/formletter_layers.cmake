# The program's layers, each a static library that links only the layers below it:
#   base  <-  net  <-  http
#   base  <-  net  <-  mail
#   base  <-  net  <-  store
#   base  <-  cgi
#   {cgi, mail, http, store}  <-  settings  <-  checks
#   settings  <-  delivery
#   {checks, delivery}  <-  request
# docs/architecture.md says what each holds.
# This project and the fuzz targets' project (fuzz/) both include this file, so that both build
# the same targets; formletter_request is the whole program but its entry. FORMLETTER_LAYERS
# lists them, bottom first.
get_filename_component(FORMLETTER_CORE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The platform seam: exactly one file of each pair is built, the OS's own.
if(WIN32)
    set(FORMLETTER_OS windows)
else()
    set(FORMLETTER_OS posix)
endif()

# TLS for an operator's relay: OpenSSL's libssl on POSIX. The default build loads libssl with
# dlopen only when a relay asks for TLS, so a plain request pays neither for loading the shared
# libraries nor for the relocations of static ones; a wholly static build links them in. Windows
# builds use the system's own SChannel. A build with the option off sends without TLS.
# FORMLETTER_TLS_BACKEND names the one that is built: none, openssl or schannel.
option(FORMLETTER_TLS "Build TLS in, for sending through a relay with STARTTLS or implicit TLS" ON)
set(FORMLETTER_TLS_BACKEND none)
if(FORMLETTER_TLS AND WIN32)
    set(FORMLETTER_TLS_BACKEND schannel)
elseif(FORMLETTER_TLS)
    if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
        set(FORMLETTER_TLS_LINKED ON)
        set(OPENSSL_USE_STATIC_LIBS TRUE)
    endif()
    find_package(OpenSSL 1.1.1 REQUIRED)
    set(FORMLETTER_TLS_BACKEND openssl)
endif()

# formletter_layer(NAME SOURCES... LINKS layers...): one layer's library.
function(formletter_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;LINKS")
    list(TRANSFORM layer_SOURCES PREPEND "${FORMLETTER_CORE_ROOT}/src/${name}/")
    add_library(formletter_${name} STATIC ${layer_SOURCES})
    target_include_directories(formletter_${name} PUBLIC "${FORMLETTER_CORE_ROOT}/src")
    # One section for each function and datum, so that a program's link can leave out what
    # it does not reach (--gc-sections).
    if(NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        target_compile_options(formletter_${name} PRIVATE -ffunction-sections -fdata-sections)
    endif()
    # Every submission is a fresh process, which pays for each page of code it runs: a
    # release build is compiled for size, but for the files whose loops run over the body.
    if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        formletter_optimise_for_size(formletter_${name} ${layer_SOURCES})
    endif()
    foreach(below IN LISTS layer_LINKS)
        target_link_libraries(formletter_${name} PUBLIC formletter_${below})
    endforeach()
endfunction()

formletter_layer(base SOURCES errors.cpp base64.cpp json_reader.cpp json_writer.cpp sha256.cpp
    failure_log.cpp file_bytes.cpp os_${FORMLETTER_OS}.cpp)
# IDNA for domains beyond ASCII: Windows' own IdnToAscii, which kernel32 exports from Windows 7
# on (no DLL beyond those every Windows has); on POSIX libidn2, loaded with dlopen the first
# time an address needs it (only its header is needed to build), or linked into a wholly static
# build, which can load nothing.
if(WIN32)
    # Nothing to link beyond the system's own.
elseif(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
    find_library(FORMLETTER_IDN2_LIBRARY NAMES libidn2.a idn2 REQUIRED)
    find_library(FORMLETTER_UNISTRING_LIBRARY NAMES libunistring.a unistring REQUIRED)
    target_compile_definitions(formletter_base PRIVATE IDN_LINKED_IN)
    target_link_libraries(formletter_base PUBLIC ${FORMLETTER_IDN2_LIBRARY}
                                                 ${FORMLETTER_UNISTRING_LIBRARY})
else()
    find_path(FORMLETTER_IDN2_INCLUDE_DIR idn2.h REQUIRED)
    target_include_directories(formletter_base PRIVATE ${FORMLETTER_IDN2_INCLUDE_DIR})
    target_link_libraries(formletter_base PUBLIC ${CMAKE_DL_LIBS})
endif()

formletter_layer(net LINKS base SOURCES
    socket.cpp host_literal.cpp platform_${FORMLETTER_OS}.cpp tls_${FORMLETTER_TLS_BACKEND}.cpp)
if(WIN32)
    target_link_libraries(formletter_net PUBLIC ws2_32)
else()
    # A bounded name lookup runs on a thread of its own (net/platform.hpp).
    find_package(Threads REQUIRED)
    target_link_libraries(formletter_net PUBLIC Threads::Threads)
endif()
if(FORMLETTER_TLS_BACKEND STREQUAL "schannel")
    target_link_libraries(formletter_net PUBLIC secur32 crypt32)
elseif(FORMLETTER_TLS_BACKEND STREQUAL "openssl")
    if(FORMLETTER_TLS_LINKED)
        target_compile_definitions(formletter_net PRIVATE TLS_LINKED_IN)
        target_link_libraries(formletter_net PUBLIC OpenSSL::SSL OpenSSL::Crypto)
    else()
        # Only the headers: the library itself is found at run time by its soname.
        if(OPENSSL_VERSION VERSION_GREATER_EQUAL 3)
            set(FORMLETTER_LIBSSL_NAME libssl.so.3)
        else()
            set(FORMLETTER_LIBSSL_NAME libssl.so.1.1)
        endif()
        target_compile_definitions(formletter_net PRIVATE LIBSSL_SONAME="${FORMLETTER_LIBSSL_NAME}")
        target_include_directories(formletter_net PRIVATE ${OPENSSL_INCLUDE_DIR})
        target_link_libraries(formletter_net PUBLIC ${CMAKE_DL_LIBS})
    endif()
endif()

formletter_layer(http LINKS net SOURCES http_answer.cpp https_client.cpp)

formletter_layer(store LINKS net SOURCES resp_reply.cpp redis_connection.cpp)

formletter_layer(cgi LINKS base SOURCES
    text_stream.cpp arguments.cpp form.cpp multipart.cpp form_limits.cpp reply.cpp json_answer.cpp
    cors.cpp operator_page.cpp
    status_line.cpp)

formletter_layer(mail LINKS net SOURCES
    address_check.cpp body_wrap.cpp reply_buffer.cpp smtp_session.cpp relay_dialogue.cpp
    transaction.cpp message.cpp message_builder.cpp date_text.cpp message_id.cpp
    encoded_words.cpp header_lines.cpp attachment.cpp body_encoding.cpp attachment_types.cpp
    office_packages.cpp decoded_words.cpp tagged_message.cpp text_part_alone.cpp)

formletter_layer(settings LINKS cgi mail http store SOURCES
    setting_reader.cpp policy.cpp relay_settings.cpp proof_of_work_settings.cpp
    captcha_settings.cpp attachment_settings.cpp spool_settings.cpp proxy_settings.cpp
    webhook_settings.cpp state_settings.cpp content_scan_settings.cpp error_page_settings.cpp
    known_settings.cpp copy_settings.cpp
    reply_settings.cpp)

formletter_layer(checks LINKS settings SOURCES
    allowlists.cpp traps.cpp origins.cpp attachment_check.cpp file_names.cpp proof_of_work.cpp
    spam_check.cpp spent_challenges.cpp captcha.cpp rate_limit.cpp state_store.cpp content_scan.cpp
    spamd_protocol.cpp link_count.cpp
    reply_limit.cpp)

formletter_layer(delivery LINKS settings SOURCES
    smtp_delivery.cpp spool_record.cpp spool.cpp deliver_command.cpp archive.cpp
    unique_name.cpp webhook.cpp webhook_payload.cpp webhook_spool.cpp
    visitor_reply.cpp)
# The webhook's User-Agent names the version that sent it.
target_compile_definitions(formletter_delivery PRIVATE PROGRAM_VERSION="${PROJECT_VERSION}")

formletter_layer(request LINKS checks delivery SOURCES http_status.cpp request_flow.cpp
    visitor_reply_step.cpp)

set(FORMLETTER_LAYERS base net http store cgi mail settings checks delivery request)
# The loops that run once for each byte of the body (reading, decoding, wrapping, encoding,
# hashing) are compiled for speed, their loops over bytes vectorized, so that a body of
# megabytes takes no longer than before.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    set(FORMLETTER_BYTE_LOOPS base/base64.cpp base/sha256.cpp cgi/arguments.cpp cgi/form.cpp cgi/text_stream.cpp
        cgi/multipart.cpp mail/body_wrap.cpp mail/message_builder.cpp mail/transaction.cpp
        mail/body_encoding.cpp)
    list(TRANSFORM FORMLETTER_BYTE_LOOPS PREPEND "${FORMLETTER_CORE_ROOT}/src/")
    set_source_files_properties(${FORMLETTER_BYTE_LOOPS} PROPERTIES
        COMPILE_OPTIONS "${FORMLETTER_SPEED_OPTIONS}")
endif()
