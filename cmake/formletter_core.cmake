# The core library: the whole program but its entry. This project and the fuzz targets'
# project (fuzz/) both include this file, so that both build the one list of sources.
get_filename_component(FORMLETTER_CORE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The platform seam: exactly one of these files is built.
if(WIN32)
    set(FORMLETTER_PLATFORM_SOURCE src/net/platform_windows.cpp)
else()
    set(FORMLETTER_PLATFORM_SOURCE src/net/platform_posix.cpp)
endif()

# TLS for an operator's relay: OpenSSL's libssl on POSIX. The default build loads libssl with
# dlopen only when a relay asks for TLS, so a plain request pays neither for loading the shared
# libraries nor for the relocations of static ones; a wholly static build links them in. Windows
# builds use the system's own SChannel. A build with the option off sends without TLS.
option(FORMLETTER_TLS "Build TLS in, for sending through a relay with STARTTLS or implicit TLS" ON)
set(FORMLETTER_TLS_SOURCE src/net/tls_none.cpp)
if(FORMLETTER_TLS AND WIN32)
    set(FORMLETTER_TLS_SOURCE src/net/tls_schannel.cpp)
elseif(FORMLETTER_TLS)
    if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
        set(FORMLETTER_TLS_LINKED ON)
        set(OPENSSL_USE_STATIC_LIBS TRUE)
    endif()
    find_package(OpenSSL 1.1.1 REQUIRED)
    set(FORMLETTER_TLS_SOURCE src/net/tls_openssl.cpp)
endif()

set(FORMLETTER_CORE_SOURCES
    src/request/errors.cpp
    src/request/request_flow.cpp
    src/request/policy.cpp
    src/request/failure_log.cpp
    src/request/relay_settings.cpp
    src/cgi/text_stream.cpp
    src/cgi/form.cpp
    src/cgi/multipart.cpp
    src/cgi/form_limits.cpp
    src/cgi/reply.cpp
    src/cgi/json_answer.cpp
    src/mail/address_and_wrap.cpp
    src/mail/reply_buffer.cpp
    src/mail/smtp_session.cpp
    src/mail/relay_dialogue.cpp
    src/mail/message.cpp
    src/mail/message_id.cpp
    src/mail/encoded_words.cpp
    src/net/socket.cpp
    ${FORMLETTER_PLATFORM_SOURCE}
    ${FORMLETTER_TLS_SOURCE}
)
list(TRANSFORM FORMLETTER_CORE_SOURCES PREPEND "${FORMLETTER_CORE_ROOT}/")
add_library(formletter_core STATIC ${FORMLETTER_CORE_SOURCES})
target_include_directories(formletter_core PUBLIC "${FORMLETTER_CORE_ROOT}/src")
if(WIN32)
    target_link_libraries(formletter_core PUBLIC wsock32)
endif()
if(FORMLETTER_TLS_SOURCE STREQUAL "src/net/tls_schannel.cpp")
    target_link_libraries(formletter_core PUBLIC secur32 crypt32)
endif()
if(FORMLETTER_TLS_SOURCE STREQUAL "src/net/tls_openssl.cpp")
    if(FORMLETTER_TLS_LINKED)
        target_compile_definitions(formletter_core PRIVATE TLS_LINKED_IN)
        target_link_libraries(formletter_core PUBLIC OpenSSL::SSL OpenSSL::Crypto)
    else()
        # Only the headers: the library itself is found at run time by its soname.
        if(OPENSSL_VERSION VERSION_GREATER_EQUAL 3)
            set(FORMLETTER_LIBSSL_NAME libssl.so.3)
        else()
            set(FORMLETTER_LIBSSL_NAME libssl.so.1.1)
        endif()
        target_compile_definitions(formletter_core PRIVATE
            LIBSSL_SONAME="${FORMLETTER_LIBSSL_NAME}")
        target_include_directories(formletter_core PRIVATE ${OPENSSL_INCLUDE_DIR})
        target_link_libraries(formletter_core PUBLIC ${CMAKE_DL_LIBS})
    endif()
endif()
