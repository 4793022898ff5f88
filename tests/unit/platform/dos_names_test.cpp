// DOS name rules as tables: characters, 8.3 forms, the 11-position search form and matching.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dn = platform::dos_names;

TEST(DosNames, StrictShortNameOfHostNames) {
  struct Case {
    const char* host;
    std::optional<std::string> dos;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"readme.txt", "README.TXT"},
      {"Setup", "SETUP"},
      {"12345678.123", "12345678.123"},
      {"$~!#%&'(.)-@", "$~!#%&'(.)-@"},
      {"A^_`{}", "A^_`{}"},
      {"\x81"
       "ber.txt",
       "\x9A"
       "BER.TXT"},                         // CP437 u umlaut folds to its capital
      {"\xA0.X", "\xA0.X"},                // a letter without capital stays
      {"\xE0\xE1.\xFC", "\xE0\xE1.\xFC"},  // Greek letters and the superscript n are letters
      {"A\xB0", std::nullopt},             // a shade block is no name character
      {"\x9B"
       "1",
       std::nullopt},                   // nor is a currency sign
      {"123456789.TXT", std::nullopt},  // base too long: invisible, not cut
      {"README.TEXT", std::nullopt},
      {".profile", std::nullopt},
      {"README.", std::nullopt},
      {"A.B.C", std::nullopt},
      {"MY FILE", std::nullopt},
      {"A+B", std::nullopt},
      {"A,B", std::nullopt},
      {"A[1]", std::nullopt},
      {"WHY?", std::nullopt},
      {"STAR*", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dn::StrictShortName(c.host), c.dos) << c.host;
  }
}

TEST(DosNames, TypedNamesAreCutLikeDos) {
  struct Case {
    const char* typed;
    bool wildcards;
    std::optional<std::string> dos;
  } cases[] = {
      {"readme.txt", false, "README.TXT"},
      {"README.TEXT", false, "README.TEX"},
      {"VERYLONGNAME.DOC", false, "VERYLONG.DOC"},
      {"NAME.", false, "NAME"},
      {"*.EXE", true, "*.EXE"},
      {"*.EXE", false, std::nullopt},
      {"A.B.C", false, std::nullopt},
      {".EXE", false, std::nullopt},
      {"A B", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dn::TypedShortName(c.typed, c.wildcards), c.dos) << c.typed;
  }
}

TEST(DosNames, FcbFormAndMatching) {
  auto fcb = [](const char* s) {
    dn::Fcb f = dn::ToFcb(s);
    return std::string(f.begin(), f.end());
  };
  EXPECT_EQ(fcb("SETUP.EXE"), "SETUP   EXE");
  EXPECT_EQ(fcb("readme"), "README     ");
  EXPECT_EQ(fcb("*.*"), "???????????");
  EXPECT_EQ(fcb("*"), "????????   ");
  EXPECT_EQ(fcb("A*B.T*"), "A???????T??");  // what follows a * in its part is ignored
  EXPECT_EQ(fcb("VERYLONGNAME.DOCX"), "VERYLONGDOC");
  EXPECT_EQ(fcb("?.?"), "?       ?  ");

  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "README", true},  // a name without extension
      {"*.*", "SETUP.EXE", true},
      {"README.*", "README", true},
      {"README.*", "README.TXT", true},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.EXE", "SETUP.EXE", true},
      {"*.EXE", "SETUP.EX", false},
      {"S?TUP.EXE", "SETUP.EXE", true},
      {"S?TUP.EXE", "STUP.EXE", false},
      {"????????.???", "A.B", true},
      {"?.*", "AB.C", false},
      {"setup.exe", "SETUP.EXE", true},
      {"A*Z.*", "ABC.D", true},  // the Z after * is dropped, as DOS does
      {"INSTALL.$$$", "INSTALL.$$$", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dn::FcbMatches(dn::ToFcb(c.pattern), dn::ToFcb(c.name)), c.matches)
        << c.pattern << " vs " << c.name;
  }
  EXPECT_TRUE(dn::FcbMatches(dn::ToFcb("*.*"), dn::DotEntryFcb("..")));
  EXPECT_FALSE(dn::FcbMatches(dn::ToFcb("*.EXE"), dn::DotEntryFcb(".")));
  EXPECT_EQ(dn::FcbToName(dn::ToFcb("readme")), "README");
  EXPECT_EQ(dn::FcbToName(dn::ToFcb("a.b")), "A.B");
}
