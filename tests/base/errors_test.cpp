#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "base/errors.hpp"
#include "support/error_texts.hpp"

// The error texts are copied with the non-throwing array new. This program replaces it, and
// the array delete, so that a test can make it fail on demand and can count the blocks that
// are still held. Outside a test that asks for it, both behave as the standard ones do.
namespace {

std::atomic<bool> arraysFail{false};
std::atomic<bool> arraysTracked{false};
std::atomic<void*> trackedBlocks[64];

void track(void* block) noexcept {
    for (auto& slot : trackedBlocks) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block)) {
            return;
        }
    }
}

void untrack(void* block) noexcept {
    for (auto& slot : trackedBlocks) {
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            return;
        }
    }
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (arraysFail) {
        return nullptr;
    }
    void* block = nullptr;
    try {
        block = ::operator new(size);
    } catch (...) {
        return nullptr;
    }
    if (arraysTracked) {
        track(block);
    }
    return block;
}

// Every array block comes from the plain operator new, so that the array delete below, which
// hands each block back to the plain operator delete, matches whoever made it, the run-time's
// own arrays (a regex's collation buffers) too, as AddressSanitizer checks.
void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void operator delete[](void* block) noexcept {
    if (block != nullptr) {
        untrack(block);
    }
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete[](block);
}

namespace {

// While one lives, every text copy fails as if memory had run out.
struct MemoryExhausted {
    MemoryExhausted() { arraysFail = true; }
    ~MemoryExhausted() { arraysFail = false; }
};

// While one lives, the text blocks made are counted until they are released.
struct BlockCount {
    BlockCount() { arraysTracked = true; }
    ~BlockCount() {
        arraysTracked = false;
        for (auto& slot : trackedBlocks) {
            slot = nullptr;
        }
    }
    int held() const {
        int count = 0;
        for (const auto& slot : trackedBlocks) {
            count += slot.load() != nullptr ? 1 : 0;
        }
        return count;
    }
};

// The tests that fail or count allocations need the replacements above in force; a memory
// checker such as valgrind puts its own allocator in their place.
class ErrorMemory : public testing::Test {
protected:
    void SetUp() override {
        arraysFail = true;
        void* probe = ::operator new[](1, std::nothrow);
        arraysFail = false;
        ::operator delete[](probe);
        if (probe != nullptr) {
            GTEST_SKIP() << "another allocator has taken the place of this program's";
        }
    }
};

std::string messageOf(const Exception& error) {
    return error.getMessage() != nullptr ? error.getMessage() : "(no text)";
}

struct Child {
    std::string prefix;
    std::function<std::unique_ptr<Exception>(const char*)> make;
};

const Child children[] = {
    {cgiError(""), [](const char* t) { return std::make_unique<CGIException>(t); }},
    {smtpError(""), [](const char* t) { return std::make_unique<SMTPException>(t); }},
    {socketError(""), [](const char* t) { return std::make_unique<SocketException>(t); }},
};

TEST(Errors, ANewErrorHoldsNoText) {
    const Exception error;
    EXPECT_EQ(error.getMessage(), nullptr);
}

TEST(Errors, EachChildPutsItsPrefixBeforeTheInnerTextTakenLiterally) {
    const char* inners[] = {
        "",
        "Getting server address.",
        "100% sure: %s %d %n %%",
        "Error sending QUIT\r\n command to the SMTP server.",
        "Argument named <a&b> doesn't exist.",
    };
    for (const auto& child : children) {
        for (const char* inner : inners) {
            SCOPED_TRACE(testing::Message() << child.prefix << inner);
            EXPECT_EQ(messageOf(*child.make(inner)), child.prefix + inner);
        }
    }
}

TEST_F(ErrorMemory, SetMessageKeepsOnlyTheLastTextAndReleasesTheOneBefore) {
    const BlockCount blocks;
    Exception error;
    error.setMessage("first");
    error.setMessage("second %s");
    EXPECT_STREQ(error.getMessage(), "second %s");
    EXPECT_EQ(blocks.held(), 1);
    error.setMessage(error.getMessage());  // its own text, which the copy must outlive
    EXPECT_STREQ(error.getMessage(), "second %s");
    EXPECT_EQ(blocks.held(), 1);
}

TEST_F(ErrorMemory, DeletingAChildThroughTheBaseReleasesItsText) {
    const BlockCount blocks;
    for (const auto& child : children) {
        std::unique_ptr<Exception> error = child.make("Closing connection.");
        EXPECT_EQ(blocks.held(), 1);
        error.reset();
        EXPECT_EQ(blocks.held(), 0);
    }
}

TEST_F(ErrorMemory, RunningOutOfMemoryLeavesAnErrorWithoutTextAndRaisesNothing) {
    Exception holder;
    holder.setMessage("before");
    const Exception source = SMTPException("kept");
    const MemoryExhausted exhausted;

    holder.setMessage("after");
    EXPECT_EQ(holder.getMessage(), nullptr);
    for (const auto& child : children) {
        EXPECT_EQ(child.make("Sending data.")->getMessage(), nullptr);
    }
    const Exception copy(source);
    EXPECT_EQ(copy.getMessage(), nullptr);
    EXPECT_EQ(messageOf(source), smtpError("kept"));
}

// Errors are raised by value, so the language copies them: each copy owns its own text.
TEST_F(ErrorMemory, ACopyOwnsAnEqualTextOfItsOwn) {
    const BlockCount blocks;
    const SocketException original("Connecting to server.");
    const Exception copy(original);
    EXPECT_STREQ(copy.getMessage(), original.getMessage());
    EXPECT_NE(copy.getMessage(), original.getMessage());
    EXPECT_EQ(blocks.held(), 2);

    Exception assigned;
    assigned.setMessage("old");
    assigned = original;
    EXPECT_EQ(messageOf(assigned), socketError("Connecting to server."));
    assigned = Exception();
    EXPECT_EQ(assigned.getMessage(), nullptr);
    EXPECT_EQ(blocks.held(), 2);

    const Exception& self = assigned = copy;
    assigned = self;
    EXPECT_STREQ(assigned.getMessage(), copy.getMessage());
}

TEST(Errors, TheRaiserGivesTheKindAndEachChildHasItsOwnDefault) {
    EXPECT_EQ(Exception().failure(), Failure::internal);
    EXPECT_EQ(CGIException("x").failure(), Failure::badForm);
    EXPECT_EQ(SMTPException("x").failure(), Failure::badGateway);
    EXPECT_EQ(SocketException("x").failure(), Failure::badGateway);
    EXPECT_EQ(CGIException("x", Failure::refused).failure(), Failure::refused);
    EXPECT_EQ(SMTPException("x", Failure::gatewayTimeout).failure(), Failure::gatewayTimeout);
    EXPECT_EQ(SocketException("x", Failure::internal).failure(), Failure::internal);
}

TEST_F(ErrorMemory, TheLogDetailTravelsWithEveryCopyAndNeverJoinsTheMessage) {
    const BlockCount blocks;
    SMTPException original("Error waiting for a 250 response from the SMTP server.");
    EXPECT_EQ(original.logDetail(), nullptr);
    original.setLogDetail("server said: 550 no");
    original.setLogDetail(original.logDetail());  // its own text, which the copy must outlive
    EXPECT_EQ(messageOf(original), waitingFor("250"));
    const Exception copy(original);
    EXPECT_STREQ(copy.logDetail(), "server said: 550 no");
    EXPECT_EQ(copy.failure(), Failure::badGateway);
    Exception assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.logDetail(), "server said: 550 no");
    assigned.setLogDetail(nullptr);
    EXPECT_EQ(assigned.logDetail(), nullptr);
    EXPECT_EQ(blocks.held(), 5);  // three messages, two details
}

TEST(Errors, AnErrorCaughtThroughTheBaseKeepsItsFullMessage) {
    try {
        throw CGIException("CONTENT_LENGTH is zero.");
    } catch (const Exception& error) {
        EXPECT_EQ(messageOf(error), cgiError("CONTENT_LENGTH is zero."));
    }
}

}  // namespace
