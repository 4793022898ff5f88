// filrun's command line: what each option sets, and a one-line error for every bad one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/filrun_options.h"
#include "cli/sizes.h"

namespace cli {
namespace {

// The arguments start after the program name. An empty error in the result means that the command
// line was accepted.
ParsedOptions Parse(std::vector<std::string> args) {
  return ParseFilrunOptions(args);
}

TEST(Options, Defaults) {
  ParsedOptions p = Parse({"INSTALL.FIL"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.installer, "INSTALL.FIL");
  EXPECT_EQ(p.options.install_drive, 'A');
  // Class 7 is vga, the seventh name in VideoNamesGiveTheAdapterClasses.
  EXPECT_EQ(p.options.machine.adapter_class, 7);
  EXPECT_EQ(p.options.machine.cpu_type, 386);
  // Versions are held as major * 100 + minor, so 622 is DOS 6.22.
  EXPECT_EQ(p.options.machine.dos_version, 622);
  EXPECT_EQ(p.options.machine.memory_kb, 640);
  EXPECT_FALSE(p.options.machine.mouse_present);
  EXPECT_FALSE(p.options.headless);
  EXPECT_EQ(p.options.printer.kind, platform::PrinterSetting::Kind::kNone);
  EXPECT_EQ(p.options.max_lines, std::nullopt);  // the launcher picks the mode's default
  EXPECT_EQ(p.options.timeout_seconds, 0u);
}

TEST(Options, RunBounds) {
  ParsedOptions p = Parse({"--max-lines", "0", "--timeout=90", "A.FIL"});
  ASSERT_EQ(p.error, "");
  // An explicit 0 is stored as a value and stays distinct from nullopt, which means that the
  // option was not given.
  EXPECT_EQ(p.options.max_lines, 0);
  EXPECT_EQ(p.options.timeout_seconds, 90u);
  // The largest signed 64-bit number is still accepted; BadCommandLines has a longer one that is
  // refused.
  p = Parse({"--max-lines=9223372036854775807", "A.FIL"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.max_lines, INT64_MAX);
}

TEST(Options, EveryOptionSetsItsValue) {
  // Mixes the two ways to give a value, as the next argument or after "=". In "--drive=D=/tmp/d"
  // the first "=" ends the option name and the second one belongs to the value. After "--" nothing
  // is read as an option, so a name that starts with dashes can be the installer.
  ParsedOptions p = Parse({"--headless",
                           "--strict",
                           "--drive",
                           "c=/tmp/c",
                           "--drive=D=/tmp/d",
                           "--floppy",
                           "B=/x,/y",
                           "--floppy",
                           "E=",
                           "--disk",
                           "/d2",
                           "--install-drive",
                           "F",
                           "--free",
                           "D=10K",
                           "--write-protect",
                           "b",
                           "--video",
                           "hercules",
                           "--cpu",
                           "286",
                           "--dos",
                           "3.3",
                           "--memory",
                           "512",
                           "--mouse",
                           "8.20",
                           "--env",
                           "TEMP=C:\\T\xC3\xBC",
                           "--env",
                           "PATH=",
                           "--printer",
                           "|lpr -P x",
                           "--keys",
                           "-",
                           "--record",
                           "rec",
                           "--log",
                           "log.txt",
                           "--",
                           "--odd-name.FIL"});
  ASSERT_EQ(p.error, "");
  const FilrunOptions& o = p.options;
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.strict);
  ASSERT_EQ(o.fixed_disks.size(), 2u);
  // Drive letters are folded to upper case: the option said "c=/tmp/c".
  EXPECT_EQ(o.fixed_disks[0].letter, 'C');
  EXPECT_EQ(o.fixed_disks[1].host_dir, "/tmp/d");
  ASSERT_EQ(o.diskette_drives.size(), 2u);
  // The comma separates the diskettes of one drive, in the order given.
  EXPECT_EQ(o.diskette_drives[0].host_dirs, (std::vector<std::string>{"/x", "/y"}));
  // "E=" is a diskette drive with nothing in it. A fixed disk has no such form: "--drive C=" is an
  // error.
  EXPECT_TRUE(o.diskette_drives[1].host_dirs.empty());
  EXPECT_EQ(o.extra_disks, std::vector<std::string>{"/d2"});
  EXPECT_EQ(o.install_drive, 'F');
  ASSERT_EQ(o.free_bytes.size(), 1u);
  // 10K is 10 * 1024 bytes. The option is accepted because D: is mapped on the same command line.
  EXPECT_EQ(o.free_bytes[0].second, 10240u);
  EXPECT_EQ(o.write_protected, std::vector<char>{'B'});
  // hercules is the second video name, hence class 2.
  EXPECT_EQ(o.machine.adapter_class, 2);
  EXPECT_EQ(o.machine.cpu_type, 286);
  // A single digit after the point counts as tens, so 3.3 becomes 330 and not 303.
  EXPECT_EQ(o.machine.dos_version, 330);
  EXPECT_EQ(o.machine.memory_kb, 512);
  EXPECT_TRUE(o.machine.mouse_present);
  EXPECT_EQ(o.machine.mouse_version, 820);
  ASSERT_EQ(o.env.size(), 2u);
  // Values arrive as UTF-8 and are stored in code page 437: the two bytes C3 BC of the u with two
  // dots become the single byte 81.
  EXPECT_EQ(o.env[0].second, "C:\\T\x81");
  EXPECT_EQ(o.env[1].first, "PATH");
  // NAME= with nothing behind it is kept as an entry with an empty value; it is not dropped.
  EXPECT_EQ(o.env[1].second, "");
  EXPECT_EQ(o.printer.kind, platform::PrinterSetting::Kind::kCommand);
  // The leading bar selects the command kind and is cut off the target.
  EXPECT_EQ(o.printer.target, "lpr -P x");
  // The parser passes "-" on unchanged as the path.
  EXPECT_EQ(o.keys_path, "-");
  EXPECT_EQ(o.record_dir, "rec");
  EXPECT_EQ(o.log_path, "log.txt");
  EXPECT_EQ(o.installer, "--odd-name.FIL");
}

TEST(Options, VideoNamesGiveTheAdapterClasses) {
  const std::vector<std::string> names = {"mda",      "hercules", "cga",       "ega-mono", "ega",
                                          "vga-mono", "vga",      "mcga-mono", "mcga"};
  // The class is the position in the list counted from 1, so the order of the names matters: "mda"
  // at index 0 gives 1 and "mcga" at index 8 gives 9.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Parse({"--video", names[i], "X.FIL"}).options.machine.adapter_class,
              static_cast<int>(i + 1))
        << names[i];
  }
}

TEST(Options, HelpAndVersionNeedNoInstaller) {
  // Only the flag is checked here; the line below checks that leaving out the installer is no
  // error.
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_EQ(Parse({"--version"}).error, "");
}

TEST(Options, ScreenshotsAndSavedKeys) {
  FilrunOptions o = Parse({"--record", "r", "--png", "--font", "f.psf", "--record-every-change",
                           "--save-keys", "k.txt", "A.FIL"})
                        .options;
  EXPECT_TRUE(o.png);
  EXPECT_TRUE(o.record_every_change);
  EXPECT_EQ(o.font_path, "f.psf");
  EXPECT_EQ(o.save_keys_path, "k.txt");
  // --png-of takes two values. With the "=" form the first follows the sign and the second is the
  // next argument. No installer is given, and --font is allowed without --png here.
  ParsedOptions drawing = Parse({"--png-of=s.txt", "o.png", "--font", "f.psf"});
  EXPECT_EQ(drawing.error, "");
  // Stops the test when the optional is empty, because the next lines dereference it.
  ASSERT_TRUE(drawing.options.png_of);
  EXPECT_EQ(drawing.options.png_of->first, "s.txt");
  EXPECT_EQ(drawing.options.png_of->second, "o.png");
}

TEST(Options, Recordings) {
  // The key delay is accepted only together with --headless and a --cast or --gif file;
  // BadCommandLines takes each of these away in turn. --font is accepted here without --png
  // because --gif is present.
  ParsedOptions p = Parse({"--headless", "--cast=run.cast", "--gif", "run.gif", "--font", "f.psf",
                           "--cast-key-delay", "0", "A.FIL"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.cast_path, "run.cast");
  EXPECT_EQ(p.options.gif_path, "run.gif");
  // 0 is the lowest delay allowed and must not be mistaken for an unset one.
  EXPECT_EQ(p.options.cast_key_delay_ms, 0);
  // A terminal run takes real time; the delay is left unset there.
  ParsedOptions terminal = Parse({"--gif", "run.gif", "A.FIL"});
  EXPECT_EQ(terminal.error, "");
  EXPECT_EQ(terminal.options.cast_key_delay_ms, std::nullopt);
}

TEST(Options, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // A part of the expected message, so the rest of the wording can change without breaking the
    // case.
    std::string error_part;
  };
  // Some cases depend on defaults or on folding. "--drive A=/x" clashes with the install drive,
  // which is A unless set, and "c=/y" clashes with "C=/x". 99999999999G is refused because the
  // number of bytes does not fit in 64 bits. The euro sign is valid UTF-8 but has no place in code
  // page 437. -h and --help are one option, so giving both counts as giving it twice, and the
  // message uses the long name.
  const std::vector<Case> cases = {
      {{}, "no INSTALLER"},
      {{"A.FIL", "B.FIL"}, "only one INSTALLER"},
      {{"--bogus", "A.FIL"}, "unknown option --bogus"},
      {{"-x", "A.FIL"}, "unknown option -x"},
      {{"--hedless", "A.FIL"}, "unknown option --hedless (did you mean --headless?)"},
      {{"-headless", "A.FIL"}, "(did you mean --headless?)"},
      {{"--recrod=r", "A.FIL"}, "unknown option --recrod (did you mean --record?)"},
      {{"-h=1"}, "unknown option -h=1"},
      {{"A.FIL", "--drive"}, "needs a value (L=DIR)"},
      {{"--drive", "C", "A.FIL"}, "expected L=DIR"},
      {{"--drive", "CC=/x", "A.FIL"}, "expected L=DIR"},
      {{"--drive", "1=/x", "A.FIL"}, "expected L=DIR"},
      {{"--drive", "C=", "A.FIL"}, "expected L=DIR"},
      {{"--drive", "C=/x", "--drive", "c=/y", "A.FIL"}, "drive C: is given twice"},
      {{"--drive", "A=/x", "A.FIL"}, "drive A: is given twice"},
      {{"--install-drive", "B", "--floppy", "B=/x", "A.FIL"}, "drive B: is given twice"},
      {{"--floppy", "B=/x,", "A.FIL"}, "empty diskette"},
      {{"--floppy", "B=,/x", "A.FIL"}, "empty diskette"},
      {{"--free", "C=12Q", "A.FIL"}, "SIZE"},
      {{"--free", "C=-1", "A.FIL"}, "SIZE"},
      {{"--free", "C=99999999999G", "A.FIL"}, "SIZE"},
      {{"--free", "Q=1", "A.FIL"}, "not mapped"},
      {{"--write-protect", "Q", "A.FIL"}, "not mapped"},
      {{"--video", "VGA", "A.FIL"}, "expected mda"},
      {{"--video", "svga", "A.FIL"}, "expected mda"},
      {{"--cpu", "486", "A.FIL"}, "expected 86"},
      {{"--dos", "6.222", "A.FIL"}, "version"},
      {{"--dos", "six", "A.FIL"}, "version"},
      {{"--dos", "6.", "A.FIL"}, "version"},
      {{"--memory", "0", "A.FIL"}, "kilobytes"},
      {{"--memory", "640K", "A.FIL"}, "kilobytes"},
      {{"--mouse", "yes", "A.FIL"}, "none or a version"},
      {{"--env", "=x", "A.FIL"}, "NAME=VALUE"},
      {{"--env", "NAME", "A.FIL"}, "NAME=VALUE"},
      {{"--env", "N=\xE2\x82\xAC", "A.FIL"}, "code page 437"},
      {{"--env", "N=\xC1\x81", "A.FIL"}, "not valid UTF-8"},      // an overlong A
      {{"--env", "N=\xED\xA0\x80", "A.FIL"}, "not valid UTF-8"},  // a surrogate half
      {{"--printer", "|", "A.FIL"}, "command"},
      {{"--video", "vga", "--video", "ega", "A.FIL"}, "given twice"},
      {{"--headless=yes", "A.FIL"}, "takes no value"},
      {{"--keys=", "A.FIL"}, "a file or -"},
      {{"--max-lines", "many", "A.FIL"}, "number of lines"},
      {{"--max-lines", "+5", "A.FIL"}, "number of lines"},
      {{"--max-lines", "99999999999999999999", "A.FIL"}, "number of lines"},
      {{"--max-lines=5", "--max-lines=6", "A.FIL"}, "given twice"},
      {{"--timeout", "0", "A.FIL"}, "seconds from 1"},
      {{"--timeout", "1.5", "A.FIL"}, "seconds from 1"},
      {{"--timeout", "1000001", "A.FIL"}, "seconds from 1"},
      {{"--png", "A.FIL"}, "--png needs --record"},
      {{"--record-every-change", "A.FIL"}, "needs --record"},
      {{"--record", "r", "--font", "f.psf", "A.FIL"}, "--font needs --png"},
      {{"--record", "r", "--png=1", "A.FIL"}, "takes no value"},
      {{"--save-keys=", "A.FIL"}, "expected a file"},
      {{"--cast=", "A.FIL"}, "expected a file"},
      {{"--gif", "", "A.FIL"}, "expected a file"},
      {{"--headless", "--cast-key-delay", "100", "A.FIL"}, "needs --cast FILE or --gif FILE"},
      {{"--cast", "a.cast", "--cast-key-delay", "100", "A.FIL"}, "needs --headless"},
      {{"--headless", "--gif", "a.gif", "--cast-key-delay", "-1", "A.FIL"}, "from 0 to 60000"},
      {{"--headless", "--gif", "a.gif", "--cast-key-delay", "0.5", "A.FIL"}, "from 0 to 60000"},
      {{"--headless", "--cast", "a", "--cast", "b", "A.FIL"}, "given twice"},
      {{"--gif", "a.gif", "--font=", "A.FIL"}, "expected a font file"},
      {{"--png-of", "s.txt"}, "needs values (SNAPSHOT.txt OUT.png)"},
      {{"--png-of", "s.txt", ""}, "expected a picture file"},
      {{"--png-of", "s.txt", "o.png", "A.FIL"}, "takes no INSTALLER"},
      {{"--png-of", "s.txt", "o.png", "--headless"}, "--headless cannot go with --png-of"},
      {{"--png-of", "s.txt", "o.png", "--drive", "C=/x"}, "--drive cannot go"},
      {{"--headless", "--headless", "A.FIL"}, "option --headless given twice"},
      {{"-h", "--help"}, "option --help given twice"},
      {{"--undo", "last", "A.FIL"}, "--undo takes no INSTALLER"},
      {{"--undo-list", "--headless"}, "--headless cannot go with --undo-list"},
      {{"--undo", "last", "--undo-list"}, "cannot go together"},
      {{"--force", "A.FIL"}, "--force needs --undo"},
      {{"--undo-list", "--force"}, "--force needs --undo"},
      {{"--undo="}, "expected a record directory or last"},
      {{"--undo-record", "r", "--no-undo-record", "A.FIL"}, "cannot go together"},
      {{"--dry-run", "--no-undo-record", "A.FIL"}, "--dry-run needs the undo record"},
  };
  for (const Case& c : cases) {
    ParsedOptions p = Parse(c.args);
    // An accepted command line fails here as well, since an empty error contains none of the
    // parts.
    EXPECT_NE(p.error.find(c.error_part), std::string::npos)
        << "error '" << p.error << "' lacks '" << c.error_part << "'";
    // Each message must fit on one line, whatever the arguments were.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

TEST(Options, UndoRunsNothing) {
  // --force is valid only beside --undo, and neither --undo nor --undo-list takes an installer.
  ParsedOptions undo = Parse({"--undo", "last", "--force"});
  EXPECT_EQ(undo.error, "");
  EXPECT_EQ(undo.options.undo, "last");
  EXPECT_TRUE(undo.options.force);
  EXPECT_EQ(Parse({"--undo-list"}).error, "");
  // A dry run goes with a chosen record directory; it is --no-undo-record that it refuses.
  ParsedOptions run = Parse({"--dry-run", "--undo-record=r", "A.FIL"});
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(run.options.dry_run);
  EXPECT_EQ(run.options.undo_record_dir, "r");
}

TEST(Options, VersionsAndSizes) {
  EXPECT_EQ(ParseVersion("6.22"), 622);
  EXPECT_EQ(ParseVersion("3.3"), 330);
  // Two digits after the point are taken as they stand, so 3.05 gives 305, while 3.3 above gives
  // 330.
  EXPECT_EQ(ParseVersion("3.05"), 305);
  EXPECT_EQ(ParseVersion("5"), 500);
  EXPECT_EQ(ParseVersion(""), std::nullopt);
  // At least one digit is needed before the point.
  EXPECT_EQ(ParseVersion(".5"), std::nullopt);
  // Zero is a valid size and differs from nullopt, the result for text that is no size.
  EXPECT_EQ(ParseSize("0"), 0u);
  // The suffix may be in either case and counts in powers of 1024.
  EXPECT_EQ(ParseSize("1k"), 1024u);
  EXPECT_EQ(ParseSize("2M"), 2u << 20);
  // The cast keeps the expected value right: 3 * 2^30 is 3221225472, more than a 32-bit int can
  // hold.
  EXPECT_EQ(ParseSize("3G"), uint64_t{3} << 30);
  // A suffix needs a number in front of it, and the number must be whole, so 1.5M is refused too.
  EXPECT_EQ(ParseSize("K"), std::nullopt);
  EXPECT_EQ(ParseSize("1.5M"), std::nullopt);
}

TEST(Options, DosRunner) {
  struct Case {
    std::vector<std::string> args;
    // Compared only for accepted command lines; in the cases with an error it plays no part.
    DosRunner runner;
    std::string error_part;  // empty: accepted
  };
  // Leaving the option out gives the same result as "none". The names are matched exactly, so
  // DOSBOX in capitals is refused, unlike drive letters and size suffixes, where case does not
  // matter.
  const std::vector<Case> cases = {
      {{"A.FIL"}, DosRunner::kNone, ""},
      {{"--dos-runner", "none", "A.FIL"}, DosRunner::kNone, ""},
      {{"--dos-runner=dosbox", "A.FIL"}, DosRunner::kDosbox, ""},
      {{"--dos-runner", "DOSBOX", "A.FIL"}, DosRunner::kNone, "expected none or dosbox"},
      {{"--dos-runner", "", "A.FIL"}, DosRunner::kNone, "expected none or dosbox"},
      {{"--dos-runner", "none", "--dos-runner", "dosbox", "A.FIL"},
       DosRunner::kNone,
       "given twice"},
      {{"A.FIL", "--dos-runner"}, DosRunner::kNone, "needs a value"},
  };
  for (const Case& c : cases) {
    ParsedOptions p = Parse(c.args);
    if (c.error_part.empty()) {
      // The first argument serves as the label of a failed case, so no accepted case may have an
      // empty list.
      EXPECT_EQ(p.error, "") << c.args[0];
      EXPECT_EQ(p.options.dos_runner, c.runner) << c.args[0];
    } else {
      EXPECT_NE(p.error.find(c.error_part), std::string::npos) << p.error;
    }
  }
}

}  // namespace
}  // namespace cli
