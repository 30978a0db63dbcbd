# The core library: the whole program but its entry. This project and the fuzz targets'
# project (fuzz/) both include this file, so that both build the one list of sources.
get_filename_component(FORMLETTER_CORE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The platform seam: exactly one of these files is built.
if(WIN32)
    set(FORMLETTER_PLATFORM_SOURCE src/net/platform_windows.cpp)
else()
    set(FORMLETTER_PLATFORM_SOURCE src/net/platform_posix.cpp)
endif()

set(FORMLETTER_CORE_SOURCES
    src/request/errors.cpp
    src/request/request_flow.cpp
    src/request/policy.cpp
    src/request/failure_log.cpp
    src/cgi/text_stream.cpp
    src/cgi/form.cpp
    src/cgi/multipart.cpp
    src/cgi/form_limits.cpp
    src/cgi/reply.cpp
    src/cgi/json_answer.cpp
    src/mail/address_and_wrap.cpp
    src/mail/reply_buffer.cpp
    src/mail/smtp_session.cpp
    src/mail/message.cpp
    src/mail/message_id.cpp
    src/mail/encoded_words.cpp
    src/net/socket.cpp
    ${FORMLETTER_PLATFORM_SOURCE}
)
list(TRANSFORM FORMLETTER_CORE_SOURCES PREPEND "${FORMLETTER_CORE_ROOT}/")
add_library(formletter_core STATIC ${FORMLETTER_CORE_SOURCES})
target_include_directories(formletter_core PUBLIC "${FORMLETTER_CORE_ROOT}/src")
if(WIN32)
    target_link_libraries(formletter_core PUBLIC wsock32)
endif()
