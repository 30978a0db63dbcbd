#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/arguments.hpp"

namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view between = ": ";
constexpr std::string_view after = "\n\n";

// As the C texts give them, which end at their first NUL wherever they lie.
Arguments argumentsOf(const ArgumentList& list) {
    Arguments result;
    for (int i = 0; i < list.count(); ++i) {
        result.emplace_back(list.nameAt(i), list.valueAt(i));
    }
    return result;
}

// A list that keeps `body` in memory of `capacity` bytes, as the form reads it.
void parseInto(ArgumentList& list, std::string_view body, std::size_t capacity) {
    std::string kept;
    kept.reserve(capacity);
    kept = body;
    list.parseKept(std::move(kept), FormLimits{UINT64_MAX, UINT64_MAX});
}

// What the join must give: each chosen argument's texts, copied one after the other.
std::string joinedByCopy(const ArgumentList& list, const std::vector<bool>& chosen) {
    std::string text;
    for (int i = 0; i < list.count(); ++i) {
        if (chosen[static_cast<std::size_t>(i)]) {
            text.append(list.nameTextAt(i)).append(between);
            text.append(list.valueTextAt(i)).append(after);
        }
    }
    return text;
}

Arguments notChosen(const Arguments& arguments, const std::vector<bool>& chosen) {
    Arguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!chosen[i]) {
            result.push_back(arguments[i]);
        }
    }
    return result;
}

// Joins `body` kept in `capacity` bytes, the arguments whose names `choose` picks, and checks
// the text and the arguments that stay against copies. False when the join declined.
bool joinsAsCopies(std::string_view body, std::size_t capacity, bool (*choose)(std::string_view)) {
    ArgumentList list;
    parseInto(list, body, capacity);
    const Arguments before = argumentsOf(list);
    std::vector<bool> chosen;
    for (const auto& argument : before) {
        chosen.push_back(choose(argument.first));
    }
    const std::string expected = joinedByCopy(list, chosen);
    std::optional<std::string> joined = list.joinInPlace(chosen, between, after, 0);
    if (!joined) {
        EXPECT_EQ(argumentsOf(list), before) << body;
        return false;
    }
    EXPECT_EQ(*joined, expected) << body;
    // What stays lies apart from the text, which its new owner may overwrite.
    std::string text = *std::move(joined);
    text.assign(text.capacity(), 'z');
    EXPECT_EQ(argumentsOf(list), notChosen(before, chosen)) << body;
    return true;
}

bool notSteering(std::string_view name) {
    return name != "To" && name != "From" && name != "Subject" && name != "SMTP";
}

bool everyOne(std::string_view) {
    return true;
}

}  // namespace

TEST(JoinInPlace, GivesTheTextOfCopiesWhereTheBodyLay) {
    const std::string big(100000, 'x');
    struct Case {
        const char* what;
        std::string body;
        bool (*choose)(std::string_view);
    };
    const Case cases[] = {
        {"the steering fields first: every piece moves down",
         "To=a%40b.example&From=c%40d&Subject=Hi+there&SMTP=h&Name=Ada&Message=" + big + "%2C+end",
         notSteering},
        {"many short fields: every piece moves up", "a=1&b=2&c=3&d=4&e=5&f=&=g&h=" + big, everyOne},
        {"down, then up past the steering fields' room",
         "To=" + std::string(40, 't') +
             "&a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12&m=13&n=14&o=15&p=16&q=17&r=18&s="
             "19&t=20&u=21",
         notSteering},
        {"escaped names, shorter than they came", "%41%42%43=%44%45&Na%6De=v%61lue&x=%2B%25",
         everyOne},
        {"a NUL in a name or a value ends its text", "a%00b=c%00d&e=f&To=g%00&h%00=i", notSteering},
        {"a last value read again at its '='", "a=1&b=2=3=4", everyOne},
        {"a steering field read again from a last value", "a=To=x=y", notSteering},
        {"a field left in the middle", "a=1&Subject=" + big + "&b=2", notSteering},
        {"no field chosen", "To=a&From=b", notSteering},
        {"an empty value at the body's end stays", "a=1&To=", notSteering},
        {"a '%' too short to escape", "a=%4&b=%&c=%%41", everyOne},
        {"pieces without '=' join the next name", "x&y=1&z&w=2", everyOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(joinsAsCopies(c.body, 2 * c.body.size() + 64, c.choose));
    }
}

TEST(JoinInPlace, DeclinesAndKeepsTheFormWhenTheTextOrTheRoomWouldNotFit) {
    // Each of 1,000 empty fields becomes six bytes from two.
    std::string empties;
    for (int i = 0; i < 1000; ++i) {
        empties += "=&";
    }
    EXPECT_FALSE(joinsAsCopies(empties, empties.size() + 100, everyOne));
    EXPECT_TRUE(joinsAsCopies(empties, 3 * empties.size(), everyOne));
    // The room asked for counts as the text does.
    std::string body;
    body.reserve(1100);
    body = "a=" + std::string(1000, 'v');
    const std::size_t capacity = body.capacity();
    ArgumentList list;
    list.parseKept(std::move(body));
    EXPECT_FALSE(list.joinInPlace({true}, between, after, capacity + 1));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.joinInPlace({true}, between, after, capacity),
              "a: " + std::string(1000, 'v') + "\n\n");
    EXPECT_EQ(list.count(), 0);
    // A body copied by parse() has no room beyond itself, and a list read part by part none
    // at all.
    ArgumentList copied;
    copied.parse("a=" + std::string(100, 'v') + "&b=2");
    EXPECT_FALSE(copied.joinInPlace({true, true}, between, after, 0));
    EXPECT_EQ(copied.count(), 2);
    ArgumentList appended;
    appended.append("a", "1");
    EXPECT_FALSE(appended.joinInPlace({true}, between, after, 0));
    EXPECT_EQ(appended.count(), 1);
}

TEST(JoinInPlace, AgreesWithCopiesOnBodiesOfEveryMix) {
    // Bodies drawn from pieces that shrink as they decode, that stay and that split, chosen at
    // random, in memory with little or much room past them.
    const std::string_view parts[] = {"a",  "bc", "+", "%41", "%00",  "%2",
                                      "=",  "&",  "&", "To=", "From", "xxxxxxxxxxxxxxxx",
                                      "%%", "=&"};
    std::mt19937 random(20270102);
    int joined = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            body += parts[random() % std::size(parts)];
        }
        const std::size_t capacity = body.size() + 1 + random() % (body.size() + 32);
        const auto choose = random() % 2 == 0 ? notSteering : everyOne;
        joined += joinsAsCopies(body, capacity, choose) ? 1 : 0;
    }
    // Most of them fit, so that the writes in place are what was compared.
    EXPECT_GT(joined, 1500);
}
