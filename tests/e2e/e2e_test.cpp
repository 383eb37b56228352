// Runs the built pelkor on generated disc images and checks what a user sees:
// the console bytes, the diagnostics, the WAV file's bytes and header, and
// the exit code.

#include "e2e_fixture.h"
#include "support/process_state.h"

namespace pelkor_e2e {
namespace {

// ---- Recordings that run to their end on an exact drive -------------------

struct RipCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;
  int fromTrack;  // the image bytes the file must hold: these tracks...
  int toTrack;
  long bytes;         // ...or only this many of them (-1: all)
  long planned = -1;  // the byte count asked for when it exceeds the range
};

class Recordings : public EndToEnd, public testing::WithParamInterface<RipCase> {};

TEST_P(Recordings, FileHoldsExactlyTheTracksBytes) {
  const RipCase& c = GetParam();
  Outcome o = run(c.args, {{"PELKOR_DRIVES", drive(*audio_)}});
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  std::string expected = audio_->tracks(c.fromTrack, c.toTrack);
  if (c.bytes >= 0) expected.resize(c.bytes);

  std::string wav = readFile(dir_ / c.file);
  ASSERT_EQ(wav.size(), kHeaderBytes + expected.size()) << c.file;
  expectTrueHeader(wav);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, expected) == 0)
      << "audio differs from the image";
  // Only the one file is made.
  std::size_t wavFiles = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    wavFiles += entry.path().extension() == ".wav";
  }
  EXPECT_EQ(wavFiles, 1u);

  auto lines = progressOf(o.out, kBanner + kStarted, " done\r\n");
  ASSERT_FALSE(lines.empty());
  // After the last chunk the count shows what is left (0 unless more was
  // asked for than the range holds); an exact drive shows shift 0 and no
  // errors.
  const long planned = c.planned >= 0 ? c.planned : static_cast<long>(expected.size());
  EXPECT_EQ(std::stol(lines.back().substr(15)), planned - static_cast<long>(expected.size()));
  // ("undef." while the first block, which has nothing to align with, is
  // all that was delivered).
  const std::string status = lines.back().substr(0, 14);
  EXPECT_TRUE(status == "\r     0      0" || status == "\rundef.      0") << status;
  // Each chunk lowers the count by at most 32768.
  long previous = planned;
  for (const auto& line : lines) {
    long left = std::stol(line.substr(15));
    EXPECT_LE(previous - left, 32768) << line;
    EXPECT_GE(previous - left, 0) << line;
    previous = left;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Recordings,
    testing::Values(
        RipCase{"SingleTrack", {"2"}, "track02.wav", 2, 2, -1},
        RipCase{"NoParameterIsTrackOne", {}, "track01.wav", 1, 1, -1},
        RipCase{"Range", {"2-4"}, "track02.wav", 2, 4, -1},
        // The stream stops at the end of the run of audio tracks,
        // before the data track.
        RipCase{"ToTheEnd", {"3-"}, "track03.wav", 3, 5, -1},
        RipCase{"ZeroIsTheWholeDisc", {"0"}, "track01.wav", 1, 5, -1},
        RipCase{"AboveTheLastTrack", {"12"}, "track05.wav", 5, 5, -1},
        // Track numbers count modulo 256: 260 is track 4.
        RipCase{"TrackNumbersCountModulo256", {"260"}, "track04.wav", 4, 4, -1},
        RipCase{"ByteCount1001", {"2", "1001"}, "track02.wav", 2, 2, 1001},
        RipCase{"HexByteCount", {"1", "$8000"}, "track01.wav", 1, 1, 32768},
        // More than the range holds: the loop ends when the stream runs dry.
        RipCase{"CountBeyondTheRange", {"5", "99999999"}, "track05.wav", 5, 5, -1, 99999999},
        // A count too large for 32 bits is beyond the range as well: the whole range.
        RipCase{"CountBeyond32Bits", {"5", "2147483648"}, "track05.wav", 5, 5, -1},
        RipCase{"HexCountBeyond32Bits", {"4", "$123456789"}, "track04.wav", 4, 4, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs that record nothing ----------------------------------------------

// A sheet reached through a symbolic link names its files beside the sheet
// as named (the link), CUE and TOC alike.
TEST_F(EndToEnd, ASheetThroughALinkFindsItsFilesBesideTheLink) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(audio_->cue.parent_path() / "second.bin", dir_ / "disc.bin");
  writeFile(elsewhere / "disc.cue",
            "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  writeFile(elsewhere / "disc.toc", "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" SWAP 0\n");
  for (const char* sheet : {"disc.cue", "disc.toc"}) {
    SCOPED_TRACE(sheet);
    fs::create_symlink(elsewhere / sheet, dir_ / sheet);
    Outcome o = run({"1"}, {{"PELKOR_DRIVES", (dir_ / sheet).string()}});
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_EQ(readFile(dir_ / "track01.wav").size(), kHeaderBytes + second_->bin.size());
  }
}

// A disc of data alone: --info shows its table and ends well; a rip still
// finds no audio.
TEST_F(EndToEnd, InfoOnADataOnlyDiscShowsItsTable) {
  Outcome info = run({"--info"}, {{"PELKOR_DRIVES", drive(*dataOnly_)}});
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("    1  data          0       40  00:00.40       -"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("Lead-out at 40\r\n"), std::string::npos) << info.out;
  Outcome rip = run({"1"}, {{"PELKOR_DRIVES", drive(*dataOnly_)}});
  EXPECT_EQ(rip.exitCode, 4) << rip.out;
  EXPECT_NE(rip.out.find("Error - CD is not detected as an audio CD."), std::string::npos);
}

// A sheet whose silence runs past what a CD can address (100, 210 and 300
// minutes: past 2^31 bytes, past 256 minutes of 8-bit minutes) is refused
// with one line, for a rip and for --info alike; nothing is written.
TEST_F(EndToEnd, ADiscLongerThanACdCanBeIsRefused) {
  fs::copy_file(audio_->cue.parent_path() / "second.bin", dir_ / "short.bin");
  for (const char* minutes : {"100", "210", "300"}) {
    SCOPED_TRACE(minutes);
    writeFile(dir_ / "long.cue", std::string("FILE \"short.bin\" BINARY\n  TRACK 01 AUDIO\n") +
                                     "    INDEX 01 00:00:00\n    POSTGAP " + minutes + ":00:00\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"1"}, {"1", "--split"}, std::vector<std::string>{"--info"}}) {
      Outcome o = run(args, {{"PELKOR_DRIVES", (dir_ / "long.cue").string()}});
      EXPECT_EQ(o.exitCode, 4) << o.out;
      EXPECT_EQ(o.out, kBanner + "Error - the disc runs to " + minutes +
                           ":01:45, beyond the 99:59:74 a CD can address.\r\n");
      EXPECT_FALSE(fs::exists(dir_ / "track01.wav"));
    }
  }
}

// ---- Enhanced CDs described by CUE sheets -----------------------------------

// "mm:ss:ff" of a count of sectors, as a sheet writes an INDEX.
std::string indexTime(int sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / 4500, sectors / 75 % 60,
                sectors % 75);
  return text;
}

// Ladyhawke's "Ladyhawke" (0602517818866): 12 audio tracks, a data track in
// a second session; its IDs as whipper's tests have them from FreeDB, EAC and
// MusicBrainz. Each sheet describes it as a tool writes one: redumper (a file
// per track, REM lines for the session change), one file with the session
// change between its tracks, and REM SESSION alone with the data file holding
// its pregap. The files are sparse: --info reads no sector.
TEST_F(EndToEnd, AnEnhancedCdsSheetGivesThePublishedIds) {
  const std::vector<int> starts = {0,      15537,  31691,  50866,  66466,  81202, 99409,
                                   115920, 133093, 149847, 161560, 177682, 207106};
  constexpr int kAudioEnd = 207106 - 11400, kLeadOut = 210385;
  auto sparse = [&](const std::string& name, int sectors) {
    writeFile(dir_ / name, "");
    fs::resize_file(dir_ / name, std::uintmax_t(sectors) * kSectorBytes);
  };
  const std::string session2 =
      "REM LEAD-OUT 01:30:00\nREM SESSION 02\nREM LEAD-IN 01:00:00\nREM PREGAP 00:02:00\n";
  const std::string data = "  TRACK 13 MODE1/2352\n";
  std::string perTrack = "REM SESSION 01\n", oneFile = "FILE \"lady.bin\" BINARY\n", audio;
  for (int t = 0; t < 12; ++t) {
    const std::string name = "lady (Track " + std::to_string(t + 1) + ").bin";
    sparse(name, (t < 11 ? starts[t + 1] : kAudioEnd) - starts[t]);
    char track[48];
    std::snprintf(track, sizeof track, "  TRACK %02d AUDIO\n", t + 1);
    perTrack += "FILE \"" + name + "\" BINARY\n" + track + "    INDEX 01 00:00:00\n";
    audio += std::string(track) + "    INDEX 01 " + indexTime(starts[t]) + "\n";
  }
  sparse("lady (Track 13).bin", kLeadOut - starts[12]);
  sparse("lady.bin", kAudioEnd + kLeadOut - starts[12]);
  sparse("audio.bin", kAudioEnd);
  sparse("data.bin", 150 + kLeadOut - starts[12]);
  const std::pair<const char*, std::string> sheets[] = {
      {"redumper", perTrack + session2 + "FILE \"lady (Track 13).bin\" BINARY\n" + data +
                       "    INDEX 01 00:00:00\n"},
      {"one file",
       oneFile + audio + session2 + data + "    INDEX 01 " + indexTime(kAudioEnd) + "\n"},
      {"REM SESSION alone", "FILE \"audio.bin\" BINARY\n" + audio +
                                "REM SESSION 02\nFILE \"data.bin\" BINARY\n" + data +
                                "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"},
  };
  for (const auto& [label, sheet] : sheets) {
    SCOPED_TRACE(label);
    writeFile(dir_ / "lady.cue", sheet);
    Outcome o = run({"--info"}, {{"PELKOR_DRIVES", (dir_ / "lady.cue").string()}});
    EXPECT_EQ(o.exitCode, 0) << o.out;
    EXPECT_NE(o.out.find("   12  audio    177682    18024"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("   13  data     207106     3279  00:43.54     150"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("Lead-out at 210385, audio ends at 195706\r\n"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("AccurateRip disc ID: 012-0013bd5a-00b8d489-c60af50d\r\n"
                         "FreeDB disc ID: c60af50d\r\n"
                         "MusicBrainz disc ID: KnpGsLhvH.lPrNc1PBL21lb9Bg4-\r\n"),
              std::string::npos)
        << o.out;
  }
}

// The last audio track ends where the data track's pregap begins, on one
// session (the pregap in the same file) and on two (its own file): its
// recording holds its audio and no sector of data.
TEST_F(EndToEnd, TheLastAudioTrackHoldsNoDataSector) {
  const fs::path bin = audio_->cue.parent_path() / "audio.bin";
  // The sheets give sectors 390 to 399 of the image to the data track's pregap.
  writeFile(dir_ / "audio part.bin", audio_->bin.substr(0, 390 * kSectorBytes));
  writeFile(dir_ / "data part.bin", audio_->bin.substr(390 * kSectorBytes));
  const std::string tracks =
      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:01:45\n"
      "  TRACK 03 AUDIO\n    INDEX 01 00:02:70\n  TRACK 04 AUDIO\n    INDEX 01 00:04:00\n"
      "  TRACK 05 AUDIO\n    INDEX 01 00:04:60\n";
  const std::pair<const char*, std::string> sheets[] = {
      {"one session", "FILE \"" + bin.string() + "\" BINARY\n" + tracks +
                          "  TRACK 06 MODE1/2352\n    INDEX 00 00:05:15\n    INDEX 01 00:05:25\n"},
      {"two sessions", "FILE \"audio part.bin\" BINARY\n" + tracks +
                           "REM SESSION 02\nFILE \"data part.bin\" BINARY\n"
                           "  TRACK 06 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n"},
  };
  for (const auto& [label, sheet] : sheets) {
    SCOPED_TRACE(label);
    writeFile(dir_ / "enhanced.cue", sheet);
    Outcome o = run({"5"}, {{"PELKOR_DRIVES", (dir_ / "enhanced.cue").string()}});
    EXPECT_EQ(o.exitCode, 0) << o.out;
    const std::string wav = readFile(dir_ / "track05.wav");
    expectTrueHeader(wav);
    EXPECT_TRUE(wav.substr(kHeaderBytes) ==
                audio_->bin.substr(360 * kSectorBytes, 30 * kSectorBytes))
        << (wav.size() - kHeaderBytes) / kSectorBytes << " sectors";
  }
}

TEST_F(EndToEnd, CountOfZeroWritesTheHeaderAlone) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"2", "0"}, {"5", "abc"}}) {
    SCOPED_TRACE(args[1]);
    Outcome o = run(args, {{"PELKOR_DRIVES", drive(*audio_)}});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, kBanner + kStarted + " done\r\n");
    std::string wav = readFile(dir_ / ("track0" + args[0] + ".wav"));
    const std::string empty44(
        "RIFF\x24\0\0\0WAVEfmt "
        "\x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data\0\0\0\0",
        44);
    EXPECT_EQ(wav, empty44);
  }
}

// A switch is never TRACKS or BYTES, whichever position it stands in: the
// man page's own `pelkor 2 /CCM=1` records all of track 2 over an existing
// file, and a switch before the track parameter leaves it parameter 1.
// (Disabled until the recorder takes its byte count from
// positionalParameters; enable it with that change.)
TEST_F(EndToEnd, SwitchesAreNeverTheTrackOrTheByteCount) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    int track;
  };
  const Case cases[] = {{{"2", "/CCM=1"}, "track02.wav", 2},
                        {{"2", "-CCM1"}, "track02.wav", 2},
                        {{"5", "\\CCM:0"}, "track05.wav", 5},
                        {{"/CCM=0", "3"}, "track03.wav", 3},
                        {{"-CCM0", "-2", "-DISABLESMARTDRV0"}, "track01.wav", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    writeFile(dir_ / c.file, "an older recording");
    Outcome o = run(c.args, {{"PELKOR_DRIVES", drive(*audio_)}});
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
    // "-2" is the range from the first audio track to track 2.
    const std::string expected = audio_->tracks(c.track, c.track == 1 ? 2 : c.track);
    std::string wav = readFile(dir_ / c.file);
    ASSERT_EQ(wav.size(), kHeaderBytes + expected.size());
    expectTrueHeader(wav);
    EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, expected) == 0);
    progressOf(o.out, kBanner + kStarted, " done\r\n");
  }
}

TEST_F(EndToEnd, NegativeCountGetsATrueHeader) {
  Outcome o = run({"2", "-1"}, {{"PELKOR_DRIVES", drive(*audio_)}});
  EXPECT_EQ(o.exitCode, 0);
  std::string wav = readFile(dir_ / "track02.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes);
  expectTrueHeader(wav);
}

TEST_F(EndToEnd, NoDriveEndsWithExitCodeOne) {
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", ""}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, kBanner + "Error - MSCDEX is not found - install it.\r\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "track02.wav"));
}

TEST_F(EndToEnd, BadDriveEntryIsNamedOnStandardError) {
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", dir_.string() + "/missing.cue"}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("missing.cue"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, kBanner + "Error - PELKOR_DRIVES holds no usable drive.\r\n");
}

// One entry that opens is enough: the others are only named on stderr.
TEST_F(EndToEnd, UnusableEntriesBesideAGoodOneStillRecord) {
  fs::create_directories(dir_ / "empty dir");
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", (dir_ / "empty dir").string() + ":" + drive(*audio_) +
                                                ":" + dir_.string() + "/gone.cue"}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.err.find("empty dir"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("gone.cue"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::exists(dir_ / "track02.wav"));
}

struct FailedStartCase {
  const char* name;
  std::string options;
  bool dataOnly;
  const char* message;
};

class FailedStarts : public EndToEnd, public testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStarts, SayWhyAndEndWithFour) {
  const FailedStartCase& c = GetParam();
  Outcome o = run({"1"}, {{"PELKOR_DRIVES", drive(c.dataOnly ? *dataOnly_ : *audio_, c.options)}});
  EXPECT_EQ(o.exitCode, 4);
  EXPECT_EQ(o.out,
            kBanner + "\r\n" + c.message + "\r\nError - CD stream initialization failed.\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "track01.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Discs, FailedStarts,
    testing::Values(FailedStartCase{"NoDisc", ",nodisc=1", false, "CD error - no disk in drive."},
                    FailedStartCase{"DataOnly", "", true,
                                    "Error - CD is not detected as an audio CD."},
                    FailedStartCase{"NoRawReading", ",noraw=1", false,
                                    "Error - CD does not support Read Long in Raw Data Mode "
                                    "command."}),
    [](const auto& info) { return std::string(info.param.name); });

// A track none of whose sectors reads is no drive without raw reads: it is
// recorded as silence, with the warning and exit code 5.
TEST_F(EndToEnd, ATrackThatDoesNotReadAtAllIsRecordedAsSilence) {
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(*audio_, ",bad=120-219")}});
  EXPECT_EQ(o.exitCode, 5) << o.out;
  EXPECT_NE(o.out.find(" done\r\nWarning - 100 unreadable sectors were recorded as silence "
                       "(retries rescued 0 of 4 failed reads; with /ACTONCDREADERROR=1 only the "
                       "unreadable sectors would have been lost).\r\n"),
            std::string::npos)
      << o.out;
  const std::string wav = readFile(dir_ / "track02.wav");
  expectTrueHeader(wav);
  EXPECT_EQ(wav.substr(kHeaderBytes), std::string(100 * kSectorBytes, '\0'));
}

// ---- Settings and drive selection ------------------------------------------

TEST_F(EndToEnd, SettingsFileInTheCurrentDirectorySelectsTheSecondDrive) {
  writeFile(dir_ / "PELKOR.Cfg", "; the second drive\r\nCDSUBUNIT=1\r\n");
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(*audio_) + ":" + drive(*second_)}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::string wav = readFile(dir_ / "track02.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + second_->tracks(2, 2).size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, second_->tracks(2, 2)) == 0);
}

TEST_F(EndToEnd, SwitchSelectsTheSecondDrive) {
  Outcome o = run({"1", "99999999", "/CDSUBUNIT=1"},
                  {{"PELKOR_DRIVES", drive(*audio_) + ":" + drive(*second_)}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::string wav = readFile(dir_ / "track01.wav");
  expectTrueHeader(wav);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, second_->tracks(1, 1)) == 0);
}

// A settings file found but not readable: its line, and the switches still
// hold, so the drive the command line names is the one recorded.
TEST_F(EndToEnd, UnreadableSettingsFileKeepsTheSwitches) {
  // Root reads every file: the run is then nobody's, from a place it can reach.
  const passwd* user = nullptr;
  std::optional<PlaceForUser> place;
  fs::path dir = dir_, binary = PELKOR_BINARY;
  std::string drives = drive(*audio_) + ":" + drive(*second_);
  if (geteuid() == 0) {
    user = getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "root reads every file, and there is no nobody";
    place.emplace(*user, std::vector<const Image*>{audio_, second_});
    if (!place->problem.empty()) GTEST_SKIP() << place->problem;
    dir = place->work;
    fs::permissions(dir, fs::perms::all);  // nobody writes the WAV here
    binary = place->binary;
    drives = place->cues[0].string() + ":" + place->cues[1].string();
  }
  writeFile(dir / "PELKOR.Cfg", "CDSUBUNIT=0\r\n");
  fs::permissions(dir / "PELKOR.Cfg", fs::perms::none);
  Outcome o = runPelkor(dir, {"1", "99999999", "/CDSUBUNIT=1"}, {{"PELKOR_DRIVES", drives}}, "",
                        user, {}, binary);
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  EXPECT_EQ(o.out.rfind(kBanner + "Can't open \"PELKOR.Cfg\": Permission denied\r\n"
                                  "\r\nCD drive E: is selected.\r\n",
                        0),
            0u)
      << o.out;
  std::string wav = readFile(dir / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + second_->tracks(1, 1).size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, second_->tracks(1, 1)) == 0);
}

// A FIFO of the settings file's name is no settings file: the run neither
// waits for a writer nor reads it, and goes on.
TEST_F(EndToEnd, FifoOfTheSettingsNameIsPassedOver) {
  ASSERT_EQ(mkfifo((dir_ / "PELKOR.Cfg").c_str(), 0644), 0);
  Outcome o = runPelkor(dir_, {"5", "99999999", "/CDSUBUNIT=1"},
                        {{"PELKOR_DRIVES", drive(*second_) + ":" + drive(*audio_)}}, "", nullptr,
                        [] { alarm(30); });  // a hang ends the run by SIGALRM
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  EXPECT_EQ(readFile(dir_ / "track05.wav").size(), kHeaderBytes + audio_->tracks(5, 5).size());
}

// A usual PATH is longer than a settings line: a PELKOR.Cfg in a directory at
// its end is found all the same.
TEST_F(EndToEnd, SettingsFileAtTheEndOfALongPathIsFound) {
  std::string path = "/usr/bin:/bin";
  for (int i = 0; i < 30; ++i) {
    path += ":";
    path += (dir_ / ("missing-directory-" + std::to_string(i))).string();
  }
  fs::create_directory(dir_ / "last");
  path += ":";
  path += (dir_ / "last").string();
  ASSERT_GT(path.size(), 600u);
  writeFile(dir_ / "last" / "PELKOR.Cfg", "CDSUBUNIT=1\r\n");
  Outcome o =
      run({"2"}, {{"PELKOR_DRIVES", drive(*audio_) + ":" + drive(*second_)}, {"PATH", path}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("CD drive E: is selected."), std::string::npos) << o.out;
  std::string wav = readFile(dir_ / "track02.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + second_->tracks(2, 2).size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, second_->tracks(2, 2)) == 0);
}

// Drive letters end at Z:: the drives after the 23rd are refused, one line
// each, and a refused CDSUBUNIT is never used: the drive selected before is
// the one recorded.
TEST_F(EndToEnd, DrivesBeyondZAndRefusedSubunitsAreNeverUsed) {
  std::string drives;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) drives += ":";
    drives += drive(i < 23 ? *audio_ : *second_);
  }
  Outcome o = run({"1", "99999999", "/CDSUBUNIT=50"}, {{"PELKOR_DRIVES", drives}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::string refused;
  for (int i = 23; i < 300; ++i) {
    refused += "pelkor: PELKOR_DRIVES entry '" + drive(*second_) +
               "': no drive letter left (D: to Z: are taken)\n";
  }
  // (The buffer-pool report goes to the screen, standard error, too.)
  std::string diagnostics;
  std::istringstream lines(o.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pelkor: ", 0) == 0) diagnostics += line + "\n";
  }
  EXPECT_TRUE(diagnostics == refused) << "the first of " << diagnostics.size() << " bytes:\n"
                                      << diagnostics.substr(0, 400);
  EXPECT_EQ(o.out.rfind(kBanner + "\r\nError - invalid CD subunit number (50). Maximum value "
                                  "is 22\r\n",
                        0),
            0u)
      << o.out;
  std::string wav = readFile(dir_ / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + audio_->tracks(1, 1).size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, audio_->tracks(1, 1)) == 0);

  // A valid selection, then a refused one: the valid one stays.
  o = run({"1", "99999999", "/CDSUBUNIT=1", "/CDSUBUNIT=2"},
          {{"PELKOR_DRIVES", drive(*audio_) + ":" + drive(*second_)}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("\r\nCD drive E: is selected.\r\n\r\nError - invalid CD subunit "
                       "number (2). Maximum value is 1\r\n"),
            std::string::npos)
      << o.out;
  wav = readFile(dir_ / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + second_->tracks(1, 1).size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, second_->tracks(1, 1)) == 0);
}

TEST_F(EndToEnd, SmartDrvIsSuspendedAndRestored) {
  Outcome o = run({"5"}, {{"PELKOR_DRIVES", drive(*audio_)}, {"PELKOR_SMARTDRV", "a:rw,c:rw,d:r"}});
  EXPECT_EQ(o.exitCode, 0);
  const std::string suspended = "Disabling SmartDrv: a(wr) c(wr) d(r) done\r\n";
  progressOf(o.out, kBanner + suspended + kStarted,
             " done\r\nEnabling SmartDrv: a(rw) c(rw) d(r) done\r\n");
}

TEST_F(EndToEnd, SmartDrvIsLeftAloneWhenTheSettingsSaySo) {
  writeFile(dir_ / "PELKOR.Cfg", "DISABLESMARTDRV=0\n");
  Outcome o = run({"5"}, {{"PELKOR_DRIVES", drive(*audio_)}, {"PELKOR_SMARTDRV", "a:rw"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out.find("SmartDrv"), std::string::npos) << o.out;
}

TEST_F(EndToEnd, SmartDrvIsRestoredAfterAFailedStart) {
  Outcome o =
      run({"1"}, {{"PELKOR_DRIVES", drive(*audio_, ",nodisc=1")}, {"PELKOR_SMARTDRV", "c:rw"}});
  EXPECT_EQ(o.exitCode, 4);
  EXPECT_EQ(o.out,
            kBanner + "Disabling SmartDrv: c(wr) done\r\n\r\nCD error - no disk in drive.\r\n" +
                "Error - CD stream initialization failed.\r\nEnabling SmartDrv: c(rw) done\r\n");
}

// ---- Keys, failures ---------------------------------------------------------

TEST_F(EndToEnd, KeyWaitingBeforeTheRunStopsAfterTheFirstChunk) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals";
  const tcflag_t before = pty.lflag();
  pty.type("q");
  Outcome o = runPelkor(dir_, {"0"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr,
                        pty.asStandardInput());
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(pty.lflag(), before) << "the terminal's mode is restored";
  auto lines = progressOf(o.out, kBanner + kStarted, " done\r\n");
  ASSERT_EQ(lines.size(), 1u);
  std::string wav = readFile(dir_ / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + 32768);
  expectTrueHeader(wav);  // no longer the planned length
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, audio_->bin.substr(0, 32768)) == 0);
  const long left = static_cast<long>(audio_->tracks(1, 5).size()) - 32768;
  EXPECT_EQ(std::stol(lines[0].substr(15)), left);
}

// A pipe or a file on standard input belongs to whoever started the run
// (`while read t; do pelkor $t; done < list`): it is no keyboard, the whole
// range is recorded, and not one byte of it is read.
TEST_F(EndToEnd, StandardInputThatIsNoTerminalIsNeverRead) {
  const std::string whole = audio_->tracks(1, 5);
  const std::string list = std::string(40000, 'q') + "\n3\n4\n";

  SCOPED_TRACE("a file");
  writeFile(dir_ / "list", list);
  const int file = open((dir_ / "list").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  Outcome o = runPelkor(dir_, {"0"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr,
                        [file] { dup2(file, 0); });
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0) << "the run read the list it shares with its caller";
  close(file);
  std::string wav = readFile(dir_ / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + whole.size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, whole) == 0);

  SCOPED_TRACE("a pipe");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "q\n3\n", 4), 4);
  fs::remove(dir_ / "track01.wav");
  o = runPelkor(dir_, {"0"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr,
                [fds] { dup2(fds[0], 0); });
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  close(fds[1]);
  char left[8] = {};
  EXPECT_EQ(read(fds[0], left, sizeof left), 4);
  EXPECT_EQ(std::string(left, 4), "q\n3\n") << "the pipe's bytes were taken";
  close(fds[0]);
  EXPECT_EQ(readFile(dir_ / "track01.wav").size(), kHeaderBytes + whole.size());
}

// A closed standard input: the first file the run opens gets descriptor 0,
// and that must never be taken for a keyboard.
TEST_F(EndToEnd, ClosedStandardInputIsNoKeyboard) {
  Outcome o =
      runPelkor(dir_, {"0"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr, [] { close(0); });
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
  const std::string whole = audio_->tracks(1, 5);
  std::string wav = readFile(dir_ / "track01.wav");
  ASSERT_EQ(wav.size(), kHeaderBytes + whole.size());
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, whole) == 0);
}

TEST_F(EndToEnd, OutputThatCannotBeCreatedEndsWithTwo) {
  // A directory of the output's name refuses even root.
  fs::create_directory(dir_ / "track02.wav");
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(*audio_)}, {"PELKOR_SMARTDRV", "c:rw"}});
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.out, kBanner + "Disabling SmartDrv: c(wr) done\r\n" +
                       "\r\nCD stream initialized.\r\n" +
                       "Error - cannot create track02.wav: Is a directory.\r\n" +
                       "Enabling SmartDrv: c(rw) done\r\n");
}

TEST_F(EndToEnd, ReadOnlyOutputFileIsLeftAsItWas) {
  // Root may write a read-only file: as root, the run is made as nobody, from
  // copies of the program and the image in a place that nobody can reach.
  const passwd* user = nullptr;
  std::optional<PlaceForUser> place;
  fs::path dir = dir_, binary = PELKOR_BINARY, cue = audio_->cue;
  if (geteuid() == 0) {
    user = getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "root may write a read-only file, and there is no nobody";
    place.emplace(*user, std::vector<const Image*>{audio_});
    if (!place->problem.empty()) GTEST_SKIP() << place->problem;
    dir = place->work;
    binary = place->binary;
    cue = place->cue;
  }
  writeFile(dir / "track02.wav", "old contents");
  fs::permissions(dir / "track02.wav",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Outcome o = runPelkor(dir, {"2"}, {{"PELKOR_DRIVES", cue.string()}}, "", user, {}, binary);
  EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
  EXPECT_NE(o.out.find("Error - cannot create track02.wav: Permission denied.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("done"), std::string::npos);
  EXPECT_EQ(readFile(dir / "track02.wav"), "old contents");
}

TEST_F(EndToEnd, ASymlinkNamedLikeTheOutputIsReplacedNotFollowed) {
  const std::string kept = "a file the link points to\n";
  writeFile(dir_ / "elsewhere.txt", kept);
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "track02.wav");
  Outcome o = run({"2"}, {{"PELKOR_DRIVES", drive(*audio_)}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_EQ(readFile(dir_ / "elsewhere.txt"), kept);
  EXPECT_FALSE(fs::is_symlink(dir_ / "track02.wav"));
  std::string wav = readFile(dir_ / "track02.wav");
  expectTrueHeader(wav);
  EXPECT_EQ(wav.substr(kHeaderBytes),
            audio_->bin.substr(audio_->trackStart[1], wav.size() - kHeaderBytes));
  // Nothing is left under a temporary name.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".track")) << entry.path();
  }
}

// A FIFO of the output's name is replaced like any other file: the run never
// waits for a reader of it.
TEST_F(EndToEnd, AFifoNamedLikeTheOutputIsReplaced) {
  ASSERT_EQ(mkfifo((dir_ / "track01.wav").c_str(), 0644), 0);
  Outcome o = runPelkor(dir_, {"1"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr,
                        [] { alarm(30); });  // a hang ends the run by SIGALRM
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "track01.wav"));
  std::string wav = readFile(dir_ / "track01.wav");
  expectTrueHeader(wav);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, audio_->tracks(1, 1)) == 0);
}

// A size limit (ulimit -f) must not kill the run in the middle of the file:
// the write fails, the run says so and ends with 2.
TEST_F(EndToEnd, FileSizeLimitIsReportedAndEndsWithTwo) {
  constexpr rlim_t kLimitBytes = 100000;
  Outcome o = runPelkor(dir_, {"1"}, {{"PELKOR_DRIVES", drive(*audio_)}}, "", nullptr, [] {
    rlimit limit{kLimitBytes, kLimitBytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
  });
  EXPECT_EQ(o.exitCode, 2) << o.out << o.err;
  EXPECT_NE(o.out.find("Error - writing track01.wav failed: File too large.\r\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("done"), std::string::npos) << o.out;
  // What was written stays, under a header that tells its length.
  std::string wav = readFile(dir_ / "track01.wav");
  EXPECT_EQ(wav.size(), kLimitBytes);
  expectTrueHeader(wav);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos,
                          audio_->bin.substr(0, kLimitBytes - kHeaderBytes)) == 0);
}

// ---- Stop signals -------------------------------------------------------------

using pelkor::testing::processState;

// A run that waits on something that never comes (here its console: a
// terminal held with Ctrl-S, made a pipe nobody reads): the first Ctrl-C asks
// for a stop the run cannot reach, the second ends it at once, with the
// terminal's mode put back and 128 + the signal as the exit code.
TEST_F(EndToEnd, SecondStopSignalEndsAHangingRunAtOnce) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals";
  const tcflag_t before = pty.lflag();
  const Image big = makeImage(dir_ / "big.cue", {{"music", 4000}}, 11);
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(console[0], F_SETPIPE_SZ, 4096), 4096);

  std::vector<std::string> argStrings = {PELKOR_BINARY, "1"};
  std::string drives = "PELKOR_DRIVES=" + drive(big);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0 || setsid() < 0) _exit(126);
    pty.asStandardInput()();
    dup2(console[1], 1);
    const int err = open((dir_ / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    std::vector<char*> argv = {argStrings[0].data(), argStrings[1].data(), nullptr};
    std::vector<char*> envp = {drives.data(), nullptr};
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(console[1]);
  // The console is full (no room for the progress lines of one more batch of
  // writes, 33 lines of 26 bytes at most) and the run sleeps in its write,
  // and stays there.
  constexpr int kFull = 4096 - 33 * 26;
  int waiting = 0;
  int settled = 0;
  for (int i = 0; i < 2000 && settled < 5; ++i) {
    usleep(5000);
    int now = 0;
    const bool full = ioctl(console[0], FIONREAD, &now) == 0 && now > kFull;
    settled = full && now == waiting && processState(pid) == 'S' ? settled + 1 : 0;
    waiting = now;
  }
  ASSERT_EQ(settled, 5) << "the console never filled: " << waiting << " bytes";
  ASSERT_EQ(kill(pid, SIGINT), 0);
  usleep(100000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first Ctrl-C ended a run that cannot stop";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(console[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(pty.lflag(), before) << "the terminal's mode is restored";
  // What was written so far stays as it is, short of the planned length,
  // under the name the run was writing it to.
  std::vector<fs::path> partial;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().find("track01.wav") != std::string::npos) {
      partial.push_back(entry.path());
    }
  }
  ASSERT_EQ(partial.size(), 1u);
  const auto size = fs::file_size(partial[0]);
  EXPECT_GT(size, kHeaderBytes);
  EXPECT_LT(size, kHeaderBytes + big.bin.size());
}

// A run that was killed leaves its temporary behind; the next run that
// writes the same file removes it once its own file stands, and leaves a
// temporary a live writer holds, and those of other files.
TEST_F(EndToEnd, AKilledRunsTemporaryIsRemovedByTheNextRunOfThatFile) {
  const Image big = makeImage(dir_ / "big.cue", {{"music", 6000}}, 13);
  auto temporaries = [&](const std::string& of) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("." + of + ".")) names.push_back(name);
    }
    return names;
  };
  {
    BackgroundRun killed(dir_, {"1"}, {{"PELKOR_DRIVES", drive(big)}}, 4096);
    // The heading follows the file's creation: the temporary stands by then.
    ASSERT_TRUE(killed.waitForConsole("PosErr Errors")) << killed.console();
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    EXPECT_EQ(killed.finish().exitCode, 128 + SIGKILL);
  }
  ASSERT_EQ(temporaries("track01.wav").size(), 1u);
  writeFile(dir_ / ".track02.wav.Other1", "another file's");
  writeFile(dir_ / ".track01.wav.Held01", "a live writer's");
  const int held = open((dir_ / ".track01.wav.Held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  Outcome o = run({"1"}, {{"PELKOR_DRIVES", drive(big)}});
  close(held);
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_EQ(readFile(dir_ / "track01.wav").size(), kHeaderBytes + big.bin.size());
  EXPECT_EQ(temporaries("track01.wav"), std::vector<std::string>{".track01.wav.Held01"});
  EXPECT_EQ(temporaries("track02.wav"), std::vector<std::string>{".track02.wav.Other1"});
}

// ---- A drive with position errors and a read cache --------------------------

TEST_F(EndToEnd, JitterWithACacheStillGivesOneContiguousRun) {
  Outcome o = run({"2-4"}, {{"PELKOR_DRIVES", drive(*audio_, ",jitter=8,cache=27,seed=5")}});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::string wav = readFile(dir_ / "track02.wav");
  ASSERT_GT(wav.size(), kHeaderBytes + 4096);
  expectTrueHeader(wav);
  std::string audio = wav.substr(kHeaderBytes);
  // The first block has nothing to align with: it may land a few frames off.
  std::size_t start = audio_->trackStart[1];
  std::size_t at = audio_->bin.find(audio.substr(0, 4096), start - 8 * 4);
  ASSERT_NE(at, std::string::npos);
  ASSERT_LE(at, start + 8 * 4);
  EXPECT_TRUE(audio_->bin.compare(at, audio.size(), audio) == 0)
      << "the recording is not one run of the image's bytes";
  const long expected = static_cast<long>(audio_->tracks(2, 4).size());
  EXPECT_LE(std::labs(static_cast<long>(audio.size()) - expected), 8 * 4 * 2);
}

// Caches of hundreds of sectors, on a disc large enough for the cache probe
// to stay clear of the range: the run still finds every block exactly.
TEST_F(EndToEnd, LargeDriveCachesStillGiveOneContiguousRun) {
  const Image big =
      makeImage(dir_ / "big.cue", {{"music", 300}, {"music", 3000}, {"music", 3000}}, 7);
  for (const char* cache : {"54", "100", "1000"}) {
    SCOPED_TRACE(cache);
    Outcome o =
        run({"2"}, {{"PELKOR_DRIVES", drive(big, std::string(",jitter=8,seed=3,cache=") + cache)}});
    EXPECT_EQ(o.exitCode, 0) << o.out;
    std::string audio = readFile(dir_ / "track02.wav").substr(kHeaderBytes);
    std::size_t start = big.trackStart[1];
    std::size_t at = big.bin.find(audio.substr(0, 4096), start - 8 * 4);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LE(at, start + 8 * 4);
    EXPECT_TRUE(big.bin.compare(at, audio.size(), audio) == 0)
        << "the recording is not one run of the image's bytes";
  }
}

// ---- Paths in shell commands -----------------------------------------------

TEST(ShellQuoting, TheShellTakesEachQuotedWordAsItsExactBytes) {
  for (const std::string word :
       {"", "plain", "with blank", "it's", "''", "$HOME `id` \\ \" *", "tab\tand\nline", "-n"}) {
    SCOPED_TRACE(word);
    std::string command = "printf '%s|' " + shellQuoted(word) + " " + shellQuoted(word);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) got.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(got, word + "|" + word + "|");
  }
}

// ---- A real WAV reader ------------------------------------------------------

TEST_F(EndToEnd, PythonsWaveModuleReadsTheFile) {
  if (std::system("python3 -c 'import wave' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  Outcome o = run({"4"}, {{"PELKOR_DRIVES", drive(*audio_)}});
  ASSERT_EQ(o.exitCode, 0);
  const std::string script =
      "import wave,sys\n"
      "w=wave.open(sys.argv[1],'rb')\n"
      "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),"
      "len(w.readframes(w.getnframes())))\n";
  writeFile(dir_ / "read.py", script);
  std::string command = "python3 " + shellQuoted((dir_ / "read.py").string()) + " " +
                        shellQuoted((dir_ / "track04.wav").string()) + " > " +
                        shellQuoted((dir_ / "wave.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::size_t frames = 60 * kSectorBytes / 4;
  EXPECT_EQ(readFile(dir_ / "wave.txt"),
            "2 2 44100 " + std::to_string(frames) + " " + std::to_string(frames * 4) + "\n");
}

// ---- Help and version -------------------------------------------------------

TEST_F(EndToEnd, HelpAndVersionAnswerWithoutTouchingADrive) {
  for (const char* ask : {"--help", "-h", "-?", "/?"}) {
    SCOPED_TRACE(ask);
    Outcome o = run({ask}, {{"PELKOR_DRIVES", dir_.string() + "/missing.cue"}});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.rfind("=== Pelkor CD audio recorder 1.0 ===\r\n\r\nUsage: pelkor", 0), 0u)
        << o.out;
    EXPECT_NE(o.out.find("PELKOR_DRIVES"), std::string::npos);
    EXPECT_EQ(o.err, "");  // the drives were not opened
  }
  Outcome v = run({"--version"}, {});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "=== Pelkor CD audio recorder 1.0 ===\r\n");
  // Beside other parameters "--help" is still the long option: the usage, no recording.
  Outcome both = run({"--help", "0"}, {{"PELKOR_DRIVES", drive(*audio_)}});
  EXPECT_EQ(both.exitCode, 0);
  EXPECT_NE(both.out.find("Usage"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "track01.wav"));
}

}  // namespace
}  // namespace pelkor_e2e
