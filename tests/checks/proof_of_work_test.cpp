/*
 * Follows a spam check from the issue of a challenge to its spending: a signed challenge is
 * issued, solved by a helper in the widget's place, packed into a form field and given to
 * checkSolution, which also records it in a folder so that it is taken once. The fixture holds the
 * key, a low cost and a temporary folder, and its outcome methods fold whatever was raised into
 * one text to compare. Most payload tests start from a sound solution and spoil it. The last tests
 * go one level down, to the class that creates, gives back and cleans up the files in that folder.
 */
#include "checks/proof_of_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/sha256.hpp"
#include "cgi/form.hpp"
#include "checks/spent_challenges.hpp"
#include "support/altcha_solver.hpp"
#include "support/error_texts.hpp"
#include "support/system_reason.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// The clock's own time: the clean-up after each check compares it with the spent files' times.
const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

// Built from the data and its length, so no closing zero byte is needed.
std::string hexText(const sha256::Digest& digest) {
    const auto hex = sha256::hexOf(digest);
    return std::string(hex.data(), hex.size());
}

// GoogleTest makes a new fixture for each test, so a test may change the settings or fill the
// folder without touching the next one.
class ProofOfWorkTest : public testing::Test {
protected:
    ProofOfWorkTest() {
        settings.key = "a key of forty bytes, kept in a file...";
        settings.spentFolder = folder.path.string();
        settings.cost = 1000;  // solved in a moment; the default cost has a test of its own
    }

    // Issues under the settings that the check will use, so key and cost agree. Moving issuedAt
    // moves the expiry while the time of the check stays as it is.
    AltchaSolution solved(std::int64_t issuedAt = now) {
        return solveChallenge(issueChallenge(settings, issuedAt));
    }

    // What checkSolution raised for a form of these fields: "" when nothing, else the
    // message, its log detail and its status class.
    std::string outcome(const ArgumentList& form, std::int64_t at = now) {
        try {
            // The returned SpentSolution is dropped, which does not give the challenge back: the
            // same field is refused the next time.
            checkSolution(settings, form, at);
        } catch (const Exception& error) {
            // The log detail may be null, and adding a null pointer to a std::string is undefined,
            // hence the "" in its place. A refusal ends in 403; all other classes are shown as
            // "other".
            return std::string(error.getMessage()) + " (" +
                   (error.logDetail() != nullptr ? error.logDetail() : "") + ")" +
                   (error.failure() == Failure::refused ? " 403" : " other");
        }
        return "";
    }

    // The value is appended as it is, past the form parser, so the '+' and '=' of base64 need no
    // escaping.
    std::string outcomeOfField(const std::string& value, std::int64_t at = now) {
        ArgumentList form;
        form.append("Message", "Hi");
        form.append(PROOF_OF_WORK_FIELD, value);
        return outcome(form, at);
    }

    TempFolder folder;
    ProofOfWork settings;
};

// Only the front of a refusal: the parenthesis opened here is the one that outcome writes, and a
// test adds the detail and ") 403".
const std::string refused = cgiError("The spam check failed. (");

TEST_F(ProofOfWorkTest, AChallengeHasTheWidgetsMembersAndASaltThatEndsItsNumber) {
    const std::string text = issueChallenge(settings, now);
    const json::Value challenge = json::read(text);
    const auto& members = *challenge.object();
    // ASSERT, because the loop below indexes five names by the number of members; a sixth would
    // read past the array.
    ASSERT_EQ(members.size(), 5u);
    const char* const names[] = {"algorithm", "challenge", "maxnumber", "salt", "signature"};
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].name, names[i]);
    }
    EXPECT_EQ(*challenge.member("algorithm")->string(), "SHA-256");
    EXPECT_EQ(*challenge.member("maxnumber")->numberText(), "1000");
    const std::string salt = *challenge.member("salt")->string();
    // After 32 random digits the salt carries its own end, 1200 seconds after the issue, and a
    // closing '&' that separates it from the number hashed behind it.
    EXPECT_EQ(salt.substr(32), "?expires=" + std::to_string(now + 1200) + "&");
    // The first character that is not a lower-case hex digit stands at 32 and is the '?', so the
    // random part has exactly that length.
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), 32u);
    const std::string hash = *challenge.member("challenge")->string();
    // The signature is made over the hex text of the hash, not its bytes. It protects the salt
    // too, since the hash is taken over salt and number.
    EXPECT_EQ(*challenge.member("signature")->string(), hexText(sha256::hmac(settings.key, hash)));
    // Two challenges share nothing random.
    EXPECT_NE(json::read(issueChallenge(settings, now)).member("salt")->string()->substr(0, 32),
              salt.substr(0, 32));
}

TEST_F(ProofOfWorkTest, ASolvedChallengeIsTakenOnceAndThenRefused) {
    const std::string field = payloadField(payloadJson(solved()));
    // The check itself records the solution, so the two calls differ only in what the folder
    // holds.
    EXPECT_EQ(outcomeOfField(field), "");
    EXPECT_EQ(outcomeOfField(field), refused + "the challenge was solved before) 403");
    // Its signature names the spent file.
    EXPECT_EQ(folder.entries(), 1);
}

TEST_F(ProofOfWorkTest, AChallengeAtTheDefaultCostIsSolvedAndTaken) {
    settings.cost = ProofOfWork::DEFAULT_COST;
    const std::string challenge = issueChallenge(settings, now);
    // The comma is part of the search, so 100000 is not found as the beginning of a longer number.
    EXPECT_NE(challenge.find("\"maxnumber\":100000,"), std::string::npos) << challenge;
    EXPECT_EQ(outcomeOfField(payloadField(payloadJson(solveChallenge(challenge)))), "");
}

// The salt's shape as the vulnerable servers issued it, without the closing '&': the digits
// of the number then move into "expires" and the hash and signature still hold.
TEST_F(ProofOfWorkTest, DigitsShiftedFromTheNumberIntoExpiresAreRefused) {
    const std::string random(32, 'a');
    const std::string expires = std::to_string(now + 600);
    for (const std::string& salt :
         {random + "?expires=" + expires, random + "?expires=" + expires + "&"}) {
        SCOPED_TRACE(salt);
        // The original number is 123456. Its first digit moves to the end of the salt and 23456
        // remains, so the hashed text is the same string as before. Without the '&' that digit
        // makes the expiry about ten times as large; with it, the digit lands behind the '&',
        // where a salt must have nothing.
        AltchaSolution solution{"SHA-256", hexText(sha256::hash(salt + "123456")), 23456,
                                salt + "1", ""};
        solution.signature = hexText(sha256::hmac(settings.key, solution.challenge));
        // The shifted solution is as sound as the original to anyone who does not read the salt.
        ASSERT_EQ(hexText(sha256::hash(solution.salt + "23456")), solution.challenge);
        EXPECT_EQ(outcomeOfField(payloadField(payloadJson(solution))),
                  refused + "the altcha salt is not one this program issues) 403");
    }
}

// The field is a function, not a text, because the solution it starts from is made only when the
// row's turn comes.
struct BadPayload {
    const char* what;
    std::function<std::string(AltchaSolution)> field;  // the field's value, from a sound solution
    const char* detail;
};

// The solution is taken by value, so the change works on a copy.
std::string withChange(AltchaSolution solution,
                       const std::function<void(AltchaSolution&)>& change) {
    change(solution);
    return payloadField(payloadJson(solution));
}

// The result surely differs and is still a hex digit: '0' becomes '1', anything else becomes '0'.
// The fault is then in the value, not in the shape.
std::string flippedHexDigit(std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

// Some rows have more than one fault, so the expected detail also fixes the order of the checks. A
// salt with more after its '&' no longer hashes to the challenge either, yet its shape is what
// gets named, so the shape must be looked at before the number.
TEST_F(ProofOfWorkTest, EveryFaultOfAPayloadIsRefusedAndNamedInTheLog) {
    const BadPayload rows[] = {
        {"not base64", [](AltchaSolution) { return std::string("not base64!"); },
         "the altcha field is not base64"},
        {"base64 with a line break",
         [](AltchaSolution s) {
             // Base64 in mail is broken after 76 characters, a form that many decoders accept and
             // this one must not. The payload is longer than that, or insert would throw.
             std::string field = payloadField(payloadJson(s));
             return field.insert(76, "\r\n");
         },
         "the altcha field is not base64"},
        {"base64, but not JSON", [](AltchaSolution) { return base64::encoded("{algorithm:1}"); },
         "the altcha field is not JSON"},
        {"JSON, but an array", [](AltchaSolution) { return base64::encoded("[1,2]"); },
         "the altcha payload is not an object"},
        {"a member named twice",
         [](AltchaSolution s) {
             // Position 1 is just behind the opening brace, so the object now has two members
             // called number.
             std::string json = payloadJson(s);
             return payloadField(json.insert(1, "\"number\":1,"));
         },
         "the altcha field is not JSON"},
        {"an empty object", [](AltchaSolution) { return base64::encoded("{}"); },
         "the altcha payload lacks a string member it needs"},
        {"a member the widget does not send",
         [](AltchaSolution s) {
             // The last character is the closing brace, so the new member goes in right before it
             // and the text stays sound JSON.
             std::string json = payloadJson(s);
             return payloadField(json.insert(json.size() - 1, ",\"test\":true"));
         },
         "the altcha payload has a member it may not have"},
        {"took as a text",
         [](AltchaSolution s) {
             // The nine characters replaced are "took" in its quotes, the colon and 12. If the
             // helper wrote another time, find would miss and replace would throw.
             std::string json = payloadJson(s);
             return payloadField(json.replace(json.find("\"took\":12"), 9, "\"took\":\"12\""));
         },
         "the altcha payload's took is not a number"},
        {"a wrong algorithm",
         [](AltchaSolution s) { return withChange(s, [](auto& x) { x.algorithm = "SHA-1"; }); },
         "the altcha algorithm is not SHA-256"},
        {"a wrong number",
         [](AltchaSolution s) { return withChange(s, [](auto& x) { x.number += 1; }); },
         "the altcha number does not solve the challenge"},
        {"the number as a text",
         [](AltchaSolution s) {
             std::string json = payloadJson(s);
             const std::string number = std::to_string(s.number);
             // The 9 skips the quoted name and its colon, so only the digits are put in quotes.
             return payloadField(
                 json.replace(json.find("\"number\":") + 9, number.size(), "\"" + number + "\""));
         },
         "the altcha number is not a whole number"},
        {"the number with a fraction",
         [](AltchaSolution s) {
             // Turns 417, say, into 417.0: the same value, refused for how it is written. This
             // relies on the salt coming right after the number in the helper's JSON.
             std::string json = payloadJson(s);
             return payloadField(json.insert(json.find(",\"salt\""), ".0"));
         },
         "the altcha number is not a whole number"},
        {"a wrong signature",
         [](AltchaSolution s) {
             return withChange(s, [](auto& x) { x.signature = flippedHexDigit(x.signature, 7); });
         },
         "the altcha signature is not this program's"},
        {"the signature in upper case",
         [](AltchaSolution s) {
             // Upper case spells the same bytes, but the signature's text names the spent file.
             // Where file names keep their case, a second spelling would be a second file, and one
             // solution could be taken twice.
             return withChange(s, [](auto& x) {
                 for (char& c : x.signature) {
                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 }
             });
         },
         "the altcha signature is not this program's"},
        {"a challenge other than the signed one, with its own solution",
         [](AltchaSolution s) {
             // Zero really solves this new challenge, so the number check passes; only the
             // signature, still that of the issued challenge, does not fit.
             return withChange(s, [](auto& x) {
                 x.challenge = hexText(sha256::hash(x.salt + "0"));
                 x.number = 0;
             });
         },
         "the altcha signature is not this program's"},
        {"an altered salt",
         [](AltchaSolution s) {
             // The salt keeps its shape and the signature still fits the challenge, so the fault
             // shows only when salt and number are hashed.
             return withChange(s, [](auto& x) { x.salt = flippedHexDigit(x.salt, 3); });
         },
         "the altcha number does not solve the challenge"},
        {"a salt with more after its '&'",
         [](AltchaSolution s) { return withChange(s, [](auto& x) { x.salt += "a=1&"; }); },
         "the altcha salt is not one this program issues"},
        {"a salt in upper case",
         [](AltchaSolution s) {
             return withChange(s, [](auto& x) {
                 for (std::size_t i = 0; i < 32; ++i) {
                     x.salt[i] =
                         static_cast<char>(std::toupper(static_cast<unsigned char>(x.salt[i])));
                 }
             });
         },
         "the altcha salt is not one this program issues"},
        {"a payload of 1 MiB",
         [](AltchaSolution s) {
             std::string json = payloadJson(s);
             // A mebibyte of blanks before the closing brace leaves the JSON sound, so the length
             // is the only fault.
             return payloadField(json.insert(json.size() - 1, std::string(1 << 20, ' ')));
         },
         "the altcha field is too long"},
    };
    for (const BadPayload& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a newly solved challenge, so none can be refused as solved before because
        // of an earlier row.
        EXPECT_EQ(outcomeOfField(row.field(solved())), refused + row.detail + ") 403");
    }
    // None of them was spent: a sound solution of the same kind is still taken.
    EXPECT_EQ(outcomeOfField(payloadField(payloadJson(solved()))), "");
}

// The end itself is outside: with a lifetime of 1200 seconds a check at 1199 passes and one at
// 1200 does not. In the last row the challenge ends at now + 1260, further from the check than a
// whole lifetime, and that gets the same refusal as an expired one.
TEST_F(ProofOfWorkTest, AChallengeOutsideItsLifetimeIsRefused) {
    struct Row {
        const char* what;
        std::int64_t issuedAt;
        std::int64_t checkedAt;
        bool taken;
    };
    const Row rows[] = {
        {"checked a second before its end", now, now + 1199, true},
        {"checked at its end", now, now + 1200, false},
        {"checked long after its end", now, now + 86400, false},
        // Issued under a longer lifetime (or with the clock ahead): it would outlive the
        // spent file that guards it.
        {"ending later than one lifetime from now", now + 60, now, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string field = payloadField(payloadJson(solved(row.issuedAt)));
        EXPECT_EQ(outcomeOfField(field, row.checkedAt),
                  row.taken ? "" : refused + "the altcha challenge has expired) 403");
    }
}

TEST_F(ProofOfWorkTest, AFormNeedsTheFieldExactlyOnce) {
    const std::string field = payloadField(payloadJson(solved()));
    ArgumentList none;
    none.append("Message", "Hi");
    none.append("Altcha", field);  // names compare case-sensitively
    EXPECT_EQ(outcome(none), refused + "the form has no altcha field) 403");
    ArgumentList twice;
    // Both copies are sound and unspent, so it is their number alone that is refused.
    twice.append(PROOF_OF_WORK_FIELD, field);
    twice.append(PROOF_OF_WORK_FIELD, field);
    EXPECT_EQ(outcome(twice), refused + "the form has two altcha fields) 403");
    ArgumentList empty;
    // An empty text is sound base64 for no bytes at all, so it gets as far as the JSON reader and
    // fails there.
    empty.append(PROOF_OF_WORK_FIELD, "");
    EXPECT_EQ(outcome(empty), refused + "the altcha field is not JSON) 403");
}

// A spent file's name, as a signature would give it.
std::string spentName(int i) {
    // A SHA-256 in hex has the length and the digits of a real signature, so the clean-up takes it
    // for a spent file.
    return hexText(sha256::hash(std::to_string(i)));
}

TEST_F(ProofOfWorkTest, ASpentFolderThatCannotBeWrittenStopsTheCheck) {
    // Nothing makes this folder, so the spent file cannot be created. That is the host's trouble
    // and not the visitor's, which is why the outcome ends in "other" and not in 403.
    settings.spentFolder = (folder.path / "missing").string();
    const AltchaSolution solution = solved();
    const std::string spentFile = settings.spentFolder + "/" + solution.signature;
    EXPECT_EQ(outcomeOfField(payloadField(payloadJson(solution))),
              cgiError("The spam check could not be made. (the spent challenge ") + spentFile +
                  " cannot be created: " + systemReasonFor(spentFile) + ") other");
}

// A form that no server accepted gives its solution back, so that the visitor's retry is
// taken; the solution of a mailed form is never given back, and stays refused.
TEST_F(ProofOfWorkTest, ASolutionGivenBackIsTakenOnceMore) {
    const std::string field = payloadField(payloadJson(solved()));
    ArgumentList form;
    form.append(PROOF_OF_WORK_FIELD, field);
    const SpentSolution first = checkSolution(settings, form, now);
    EXPECT_EQ(outcome(form), refused + "the challenge was solved before) 403");
    // The file is the whole record of the spending: once it is removed the folder is empty, and
    // the same field passes again.
    EXPECT_TRUE(first.giveBack());
    EXPECT_EQ(folder.entries(), 0);
    const SpentSolution retry = checkSolution(settings, form, now);
    EXPECT_EQ(outcome(form), refused + "the challenge was solved before) 403");
    EXPECT_EQ(folder.entries(), 1);
    // Given back twice, the second finds nothing to remove.
    EXPECT_TRUE(retry.giveBack());
    EXPECT_FALSE(retry.giveBack());
}

// Many requests at once with one solution: exactly one spends it, and after that one gives it
// back, exactly one of the next crowd does.
TEST_F(ProofOfWorkTest, OfManySpendsAtOnceExactlyOneIsTakenBeforeAndAfterAGiveBack) {
    const std::string signature = spentName(7);
    // One object serves all the threads, and spending does not change it; the folder decides who
    // comes first.
    const SpentChallenges spent(folder.path.string(), settings.lifetimeSeconds);
    const auto crowd = [&spent, &signature] {
        constexpr int requests = 50;
        // Atomic, because the threads count at the same time.
        std::atomic<int> taken = 0;
        std::atomic<int> refusedAsSpent = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < requests; ++i) {
            // The thread uses the locals by reference, which holds because all threads are joined
            // before crowd returns.
            threads.emplace_back([&] {
                try {
                    spent.spend(signature);
                    ++taken;
                } catch (const Exception& error) {
                    // Adds 1 for a refusal and 0 for another failure, so a disk error would leave
                    // the sum below 49. An exception of another type would leave the thread and
                    // end the program.
                    refusedAsSpent += error.failure() == Failure::refused;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(refusedAsSpent, requests - 1);
        return taken.load();
    };
    EXPECT_EQ(crowd(), 1);
    EXPECT_TRUE(spent.giveBack(signature));
    EXPECT_EQ(crowd(), 1);
    EXPECT_EQ(folder.entries(), 1);
}

void makeFile(const fs::path& path, std::chrono::seconds age) {
    // The stream is a temporary, closed at the end of this statement, so its write cannot change
    // the time set on the next line.
    std::ofstream(path).put('\n');
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(SpentChallenges, CleaningUpRemovesAFewOfTheFilesOlderThanTheLifetimeAndNothingElse) {
    TempFolder folder;
    const std::int64_t lifetime = 1200;
    const int old = SpentChallenges::CLEAN_UP_SAMPLE + 4;
    for (int i = 0; i < old; ++i) {
        // The 120 seconds on either side of the lifetime are a margin: now was taken when the
        // program started, so to the clean-up these files look younger by the time the run has
        // taken so far.
        makeFile(folder.path / spentName(i), std::chrono::seconds(lifetime + 120));
    }
    makeFile(folder.path / spentName(100), std::chrono::seconds(lifetime - 120));
    // Not a name that spending gives: the operator's, whatever its age.
    makeFile(folder.path / "README", std::chrono::seconds(lifetime * 10));
    // A spent name with something behind it: the clean-up has to match the whole name, not its
    // beginning.
    makeFile(folder.path / (spentName(101) + ".bak"), std::chrono::seconds(lifetime * 10));
    const auto count = [&folder] { return folder.entries(); };
    const SpentChallenges spent(folder.path.string(), lifetime);
    spent.cleanUp(now);
    // The sample is drawn from all 15 entries, the young file and the two others among them:
    // 5 to 8 go.
    EXPECT_GE(count(), old + 3 - SpentChallenges::CLEAN_UP_SAMPLE);
    // With a sample of 8, 7 entries remain if it held only old files, and 10 if it also drew all
    // three that stay.
    EXPECT_LE(count(), old + 3 - SpentChallenges::CLEAN_UP_SAMPLE + 3);
    // The sample is random, so a round may remove nothing. The limit of 50 rounds ends the loop
    // even if the clean-up stops working, and the count below then fails.
    for (int round = 0; round < 50 && count() > 3; ++round) {
        spent.cleanUp(now);
    }
    EXPECT_EQ(count(), 3);
    EXPECT_TRUE(fs::exists(folder.path / spentName(100)));
    EXPECT_TRUE(fs::exists(folder.path / "README"));
    // A folder that is not there is no failure of the clean-up.
    SpentChallenges(folder.path.string() + "/missing", lifetime).cleanUp(now);
}

}  // namespace
