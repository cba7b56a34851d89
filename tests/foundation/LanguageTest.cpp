// Which language the programs speak: the locale's variables, PELWIN_LANG and an explicit choice.

#include "common/Language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Replaces the process environment with a fixed map, so the tests neither read nor change real
// variables. The map is moved into the returned callable, which owns it and stays valid after this
// call. An absent name gives a null array, while a name set to "" gives an empty one.
TEnvironment Environment(std::map<std::string, QByteArray> variables)
{
    return [variables = std::move(variables)](const char* name) {
        const auto it = variables.find(name);
        return it == variables.end() ? QByteArray() : it->second;
    };
}

} // namespace

TEST(Language, FollowsTheLocaleInItsOrder)
{
    using enum TLanguage;
    // The first variable that is set decides, and later ones are not consulted: LC_ALL=C gives
    // Japanese although LANG asks for English. LANGUAGE is a list read from the left: in de:ja:en,
    // de is passed over and ja wins. If it names only unknown languages the answer is English,
    // even with LANG=ja_JP; only C there hands the decision on.
    const struct {
        const char* name;
        std::map<std::string, QByteArray> variables;
        TLanguage expected;
    } cases[] = {
        {"nothing set", {}, Japanese},
        {"LANG ja", {{"LANG", "ja_JP.UTF-8"}}, Japanese},
        {"LANG en", {{"LANG", "en_US.UTF-8"}}, English},
        {"LANG C", {{"LANG", "C"}}, Japanese},
        {"LANG C.UTF-8", {{"LANG", "C.UTF-8"}}, Japanese},
        {"LANG POSIX", {{"LANG", "POSIX"}}, Japanese},
        {"a language without a translation", {{"LANG", "de_DE.UTF-8"}}, English},
        {"a modifier", {{"LANG", "en@quot"}}, English},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "en_GB"}, {"LANG", "ja_JP"}}, English},
        {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "ja_JP"}, {"LC_MESSAGES", "en_GB"}}, Japanese},
        {"LC_ALL C before LANG", {{"LC_ALL", "C"}, {"LANG", "en_US"}}, Japanese},
        {"an empty variable counts as unset", {{"LC_ALL", ""}, {"LANG", "en_US"}}, English},
        {"LANGUAGE first", {{"LANGUAGE", "en"}, {"LC_ALL", "ja_JP.UTF-8"}}, English},
        {"LANGUAGE's first known language", {{"LANGUAGE", "de:ja:en"}, {"LANG", "en_US"}}, Japanese},
        {"LANGUAGE without a known language", {{"LANGUAGE", "de:fr"}, {"LANG", "ja_JP"}}, English},
        {"LANGUAGE C leaves it to the others", {{"LANGUAGE", "C"}, {"LANG", "en_US"}}, English},
        {"LANGUAGE with empty entries", {{"LANGUAGE", "::ja_JP:"}}, Japanese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageFromLocale(Environment(c.variables)), c.expected) << c.name;
}

TEST(Language, AnExplicitChoiceThenPelwinLangThenTheLocale)
{
    using enum TLanguage;
    // The locale asks for English, so the Japanese result two checks below can only come from the
    // explicit choice.
    const auto english = Environment({{"LANG", "en_US.UTF-8"}});
    EXPECT_EQ(ChooseLanguage(std::nullopt, english), English);
    EXPECT_EQ(ChooseLanguage(Japanese, english), Japanese);
    // In this check and the next, LANG and PELWIN_LANG disagree, which shows that PELWIN_LANG wins
    // in both directions.
    EXPECT_EQ(ChooseLanguage(std::nullopt, Environment({{"LANG", "en_US"}, {"PELWIN_LANG", "ja"}})), Japanese);
    EXPECT_EQ(ChooseLanguage(std::nullopt, Environment({{"LANG", "ja_JP"}, {"PELWIN_LANG", "en"}})), English);
    EXPECT_EQ(ChooseLanguage(Japanese, Environment({{"PELWIN_LANG", "en"}})), Japanese);
    // Only the two names count; anything else leaves it to the locale.
    for (const char* value : {"EN", "english", "en_US", " ja"})
        EXPECT_EQ(ChooseLanguage(std::nullopt, Environment({{"LANG", "de_DE"}, {"PELWIN_LANG", value}})), English)
            << value;
    // An unknown name gives no value here, whereas an untranslated locale such as de_DE falls back
    // to English.
    EXPECT_EQ(LanguageFromName(QStringLiteral("fr")), std::nullopt);
    EXPECT_EQ(LanguageName(English), QStringLiteral("en"));
    // The name written for a language must read back as the same language.
    EXPECT_EQ(LanguageFromName(LanguageName(Japanese)), Japanese);
}
