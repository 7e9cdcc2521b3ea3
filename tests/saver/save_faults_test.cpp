// Every operation of a save made to fail in turn, once or from there on, or
// the save "killed" there, on real files through the file-system seam
// (natively, and in the 32-bit build under Wine). After each: the outcome and
// its message, the old pair byte for byte (or the new pair when the save
// went through), never a moment without the old palette, no temporary left;
// and what a killed save left, the next save finishes or undoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "saver/leftovers.h"
#include "saver/save_grp.h"
#include "saver/texts.h"
#include "tests/saver/faulty_file_system.h"
#include "tests/support/files.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using grp_test::FaultyFileSystem;
using grp_test::FsOp;
using grp_test::ScriptedDialogs;
using plugin::SaveStatus;
using Mode = FaultyFileSystem::Mode;

// What is at `path` if it is a file; nothing for a folder or no file.
Bytes ReadFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? grp_test::ReadFile(path) : Bytes{};
}
using grp_test::WriteFile;

using grp_test::Listing;

const Bytes kNewImage = {0x01, 0x83, 0x02, 0x03, 0xFF, 0x00, 0x85, 0xFF, 0xFF};
const Bytes kOldImage(40, 0x11), kOldPalette(256, 0x22), kKilledImage(30, 0x33), kKilledPalette(256, 0x44);

Bytes NewPalette() {
    Bytes palette(256, 0);
    palette[0] = 0xFF, palette[1] = 0xFE, palette[2] = 0x07, palette[3] = 0xC0;
    return palette;
}

// The lock file of an interrupted save `id` that wrote `newPalette` and
// `image` and set `oldPalette` aside (empty: none).
Bytes NoteOf(const std::string& id, const Bytes& newPalette, const Bytes& oldPalette, const Bytes& image) {
    const auto hash = [](const Bytes& bytes) {
        plugin::ContentHash h;
        h.Add(bytes.data(), bytes.size());
        return h.Value();
    };
    plugin::SaveNote note;
    note.id = id;
    note.paletteSize = newPalette.size();
    note.paletteHash = hash(newPalette);
    if (!oldPalette.empty()) {
        note.replacesPalette = true;
        note.oldSize = oldPalette.size();
        note.oldHash = hash(oldPalette);
    }
    if (!image.empty()) {
        note.imageComplete = true;
        note.imageSize = image.size();
        note.imageHash = hash(image);
    }
    const std::string text = plugin::FormatSaveNote(note);
    return Bytes(text.begin(), text.end());
}
const Bytes kKilledNote = NoteOf("k1ll3d", kKilledPalette, kOldPalette, kKilledImage);

// One starting state of the folder, and the pair it holds once what an
// interrupted save left is finished or undone (empty: no such file).
struct Scene {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    Bytes image, palette;                  // the pair before this save, as its user knows it
    std::set<std::string> extras = {};     // files that are no part of the pair and stay
    bool refused = false;                  // the save is refused whatever happens
    bool leftovers = false;                // the folder holds what an interrupted save left
};

const Scene kScenes[] = {
    {"an old pair",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal", kOldPalette);
     },
     kOldImage, kOldPalette},
    {"nothing yet", [](const fs::path&) {}, {}, {}},
    {"an old palette only", [](const fs::path& d) { WriteFile(d / "pic.pal", kOldPalette); }, {}, kOldPalette},
    {"an old image only", [](const fs::path& d) { WriteFile(d / "pic.GRP", kOldImage); }, kOldImage, {}},
    {"a save killed before it replaced anything",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal", kOldPalette);
         WriteFile(d / "pic.pal.tmp-k1ll3d", kKilledPalette);
         WriteFile(d / "pic.GRP.tmp-k1ll3d", kKilledImage);
         WriteFile(d / "pic.pal.lock", kKilledNote);
         fs::create_hard_link(d / "pic.pal", d / "pic.pal.old-k1ll3d");
     },
     kOldImage, kOldPalette, {}, false, true},
    {"a save killed after its palette was in place",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal.old-k1ll3d", kOldPalette);
         WriteFile(d / "pic.pal", kKilledPalette);
         WriteFile(d / "pic.GRP.tmp-k1ll3d", kKilledImage);
         WriteFile(d / "pic.pal.lock", kKilledNote);
     },
     kKilledImage, kKilledPalette, {}, false, true},
    {"a save killed while it put the old palette back",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal.old-k1ll3d", kOldPalette);
         fs::create_hard_link(d / "pic.pal.old-k1ll3d", d / "pic.pal.tmp-k1ll3d");
         WriteFile(d / "pic.pal", kKilledPalette);
         WriteFile(d / "pic.GRP.tmp-k1ll3d", kKilledImage);
         WriteFile(d / "pic.pal.lock", kKilledNote);
     },
     kOldImage, kOldPalette, {}, false, true},
    {"a lock file left by a save that ended",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal", kOldPalette);
         WriteFile(d / "pic.pal.lock", {'g', '0', 'n', 'e', '0', '0'});
     },
     kOldImage, kOldPalette, {}, false, true},
    {"another picture's files beside it",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         WriteFile(d / "pic.pal", kOldPalette);
         WriteFile(d / "pic.GRP.tmp-notours", {1});  // not an identifier
         WriteFile(d / "picture.GRP.tmp-abcdef", {2});
         WriteFile(d / "other.pal.old-abcdef", {3});
     },
     kOldImage, kOldPalette, {"pic.GRP.tmp-notours", "picture.GRP.tmp-abcdef", "other.pal.old-abcdef"}},
    {"the palette is a folder",
     [](const fs::path& d) {
         WriteFile(d / "pic.GRP", kOldImage);
         fs::create_directory(d / "pic.pal");
     },
     kOldImage, {}, {"pic.pal"}, true},
};

class SaveFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name and the moment: runs of several builds at once never share a folder.
        root_ = fs::temp_directory_path() /
                ("save_faults_" + std::to_string(std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name())) +
                 "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "case");
        WriteFile(root_ / "read-only-source", {0});
        image_ = grp_test::TestImage::Make(5, 2, {1, 1, 1, 2, 3, 0, 0, 0, 0, 0});
        image_.SetColour(0, 255, 255, 255);
        image_.SetColour(1, 248, 0, 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path Fresh(const Scene& scene) {
        const fs::path d = root_ / "case";
        fs::remove_all(d);
        fs::create_directory(d);
        scene.arrange(d);
        return d;
    }

    plugin::SaveOutcome Save(const fs::path& d, plugin::FileSystem& files, const plugin::SaveOptions& options = {}) {
        ScriptedDialogs yes(true);
        return plugin::SaveGrp(image_.View(), (d / "pic.GRP").string().c_str(), yes, options, files);
    }

    // What the next save does first, through the real file system: finishes
    // or undoes the save that its lock file names.
    static void Recover(const fs::path& d) {
        plugin::PlatformFileSystem real;
        plugin::HeldLock lock;
        ASSERT_EQ(real.Lock((d / "pic.pal.lock").string(), std::chrono::milliseconds(0), lock), 0);
        std::string text;
        EXPECT_EQ(real.ReadNote(lock, text), 0);
        plugin::SaveNote note;
        if (plugin::ParseSaveNote(text, note)) {
            const plugin::Recovery recovery =
                plugin::RecoverInterruptedSave((d / "pic.GRP").string(), (d / "pic.pal").string(), note, false, real);
            EXPECT_EQ(recovery.error, 0);
            EXPECT_EQ(recovery.unproven, "");
        }
        real.Unlock(lock, false);
    }

    static void ExpectPair(const fs::path& d, const Bytes& image, const Bytes& palette) {
        EXPECT_EQ(ReadFile(d / "pic.GRP"), image);
        EXPECT_EQ(ReadFile(d / "pic.pal"), palette);
    }

    static std::set<std::string> PairNames(const Scene& scene, bool saved) {
        std::set<std::string> names = scene.extras;
        if (saved || !scene.image.empty()) names.insert("pic.GRP");
        if (saved || !scene.palette.empty()) names.insert("pic.pal");
        return names;
    }

    fs::path root_;
    grp_test::TestImage image_;
};

TEST_F(SaveFaultsTest, EveryOperationFailsOrIsKilledInTurn) {
    int rows = 0;
    // Also on a file system that refuses hard links (FAT, exFAT): the old palette is then set aside by a copy;
    // and where new files are made without names and linked in place.
    for (const bool unnamed : {false, true})
    for (const bool refuseLinks : {false, true})
    for (const Scene& scene : kScenes) {
        // The save's calls when nothing fails.
        fs::path d = Fresh(scene);
        std::size_t calls;
        {
            FaultyFileSystem counting((root_ / "read-only-source").string());
            counting.refuseLinks = refuseLinks;
            counting.unnamedFiles = unnamed;
            const plugin::SaveOutcome outcome = Save(d, counting);
            ASSERT_EQ(outcome.status == SaveStatus::kSaved, !scene.refused) << scene.what;
            calls = counting.calls.size();
            if (!scene.refused) {
                ExpectPair(d, kNewImage, NewPalette());
                EXPECT_EQ(Listing(d), PairNames(scene, true)) << scene.what;
            }
        }
        for (const Mode mode : {Mode::kFailOnce, Mode::kFailFromThenOn, Mode::kKill}) {
            for (std::size_t n = 1; n <= calls; ++n) {
                d = Fresh(scene);
                FaultyFileSystem files((root_ / "read-only-source").string());
                files.refuseLinks = refuseLinks;
                files.unnamedFiles = unnamed;
                files.FailAt(n, mode);
                const plugin::SaveOutcome outcome = Save(d, files);
                const bool killed = files.killed();
                files.CloseOpenFiles();
                ++rows;
                const FsOp op = files.calls.at(n - 1).op;
                SCOPED_TRACE(std::string(scene.what) + (refuseLinks ? " (links refused)" : "") + (unnamed ? " (unnamed files)" : "") + ": " + grp_test::FsOpName(op) + " " + files.calls.at(n - 1).path +
                             (mode == Mode::kKill ? " (killed)" : mode == Mode::kFailOnce ? " (fails once)" : " (keeps failing)"));
                // Never a moment without the old palette.
                if (!scene.palette.empty()) {
                    EXPECT_TRUE(fs::exists(d / "pic.pal"));
                }
                const bool saved = !killed && outcome.status == SaveStatus::kSaved;
                if (!killed) {
                    const char* shown = plugin::SaveMessage(outcome);
                    const std::string message = shown != nullptr ? shown : "";
                    EXPECT_EQ(shown == nullptr, saved);
                    if (outcome.status == SaveStatus::kImageFailed) {
                        // Its message says the palette file is as it was: it is.
                        EXPECT_EQ(message, plugin::kImageKeptPaletteMessage);
                    }
                    if (outcome.status == SaveStatus::kUndoFailed && !outcome.oldPalette.empty()) {
                        EXPECT_EQ(ReadFile(outcome.oldPalette), scene.palette) << "the message names where the old palette is";
                        EXPECT_NE(message.find(outcome.oldPalette), std::string::npos);
                    }
                    const bool cleanFailure = !saved && outcome.status != SaveStatus::kUndoFailed;
                    // A plain failure: the pair as it was and nothing beside it
                    // (what another save left may still be there when that failed).
                    if (cleanFailure && !scene.leftovers) ExpectPair(d, scene.image, scene.palette);
                    if (!files.failedRemove && (saved || cleanFailure) && !scene.leftovers) {
                        // The lock file stays when its save could not see that all its files are gone.
                        std::set<std::string> left = Listing(d);
                        if (files.failedInspect || op == FsOp::kReadNote) left.erase("pic.pal.lock");
                        EXPECT_EQ(left, PairNames(scene, saved));
                    }
                }
                // A new pair killed between its two names: its palette alone,
                // complete (no lock file, nothing else); the next save of the
                // name finds a palette file as any other.
                if (killed && op == FsOp::kName && fs::exists(d / "pic.pal") && !fs::exists(d / "pic.GRP")) {
                    EXPECT_TRUE(scene.image.empty() && scene.palette.empty()) << "only a new pair is named";
                    EXPECT_EQ(ReadFile(d / "pic.pal"), NewPalette());
                    EXPECT_EQ(Listing(d), std::set<std::string>{"pic.pal"});
                    plugin::PlatformFileSystem real;
                    EXPECT_EQ(Save(d, real).status, SaveStatus::kSaved);
                    ExpectPair(d, kNewImage, NewPalette());
                    EXPECT_EQ(Listing(d), PairNames(scene, true));
                    continue;
                }
                // Whatever was left, the next save's recovery makes one whole pair of it.
                Recover(d);
                const Bytes image = ReadFile(d / "pic.GRP"), palette = ReadFile(d / "pic.pal");
                const bool isNew = image == kNewImage && palette == NewPalette();
                const bool isOld = image == scene.image && palette == scene.palette;
                EXPECT_TRUE(isNew || isOld) << "a mixed pair: image " << image.size() << " bytes, palette "
                                            << palette.size() << " bytes";
                if (!killed && outcome.status != SaveStatus::kUndoFailed) {
                    EXPECT_EQ(isNew, saved);
                }
                EXPECT_EQ(Listing(d), PairNames(scene, isNew && !scene.refused));
            }
        }
    }
    std::printf("[ fault table ] %d rows\n", rows);
}

// Whether files are made without names in `d` (Linux: O_TMPFILE, on the
// test's file system; Windows never: its saves keep the lock, as
// UnnamedFilesRefusedOrALockFileTakeTheLock checks).
bool UnnamedFilesIn(const fs::path& d) {
    plugin::PlatformFileSystem real;
    plugin::NewFile file;
    const int error = real.CreateUnnamed((d / "probe").string(), file);
    if (error == 0) real.Finish(file, false);
#ifdef __linux__
    EXPECT_EQ(error, 0) << "no files without names in " << d;
#endif
    return error == 0;
}

// A new pair made without names: no lock file, no temporary, no rename, no
// flush; where that cannot be, or a name appears meanwhile (another save or
// program at work), the save takes the lock and the pair ends whole.
TEST_F(SaveFaultsTest, ANewPairIsNamedInPlace) {
    const Bytes racerImage(20, 0x55), racerPalette(256, 0x66);
    struct Case {
        const char* what;
        // What another process does just before the save names a file (`name`: pic.pal or pic.GRP).
        std::function<void(const fs::path& d, const std::string& name)> racer;
        bool lockTaken;  // the save went on under the lock
        plugin::SaveFault fault = plugin::SaveFault::kNone;
    };
    const Case cases[] = {
        {"nobody else", [](const fs::path&, const std::string&) {}, false},
        {"a palette appears before the palette is named",
         [&](const fs::path& d, const std::string& name) {
             if (name == "pic.pal") WriteFile(d / "pic.pal", racerPalette);
         },
         true},
        {"an image appears before the image is named",
         [&](const fs::path& d, const std::string& name) {
             if (name == "pic.GRP") WriteFile(d / "pic.GRP", racerImage);
         },
         true},
        // Another save on the road with the lock: its palette renamed over this one's, then its image.
        {"another save's pair goes in between the two names",
         [&](const fs::path& d, const std::string& name) {
             if (name != "pic.GRP") return;
             WriteFile(d / "pic.pal.tmp-r4c3r1", racerPalette);
             fs::rename(d / "pic.pal.tmp-r4c3r1", d / "pic.pal");
             WriteFile(d / "pic.GRP", racerImage);
         },
         true},
        // A file system that folds the two names into one: the image's name reaches the new palette.
        {"the image's name reaches the new palette",
         [](const fs::path& d, const std::string& name) {
             if (name == "pic.GRP") fs::create_hard_link(d / "pic.pal", d / "pic.GRP");
         },
         false, plugin::SaveFault::kNamesFolded},
        // The image cannot be named, nor saved under the lock: the new palette's name goes too.
        {"a folder appears in the image's place",
         [](const fs::path& d, const std::string& name) {
             if (name == "pic.GRP") fs::create_directory(d / "pic.GRP");
         },
         true, plugin::SaveFault::kNotRegularFile},
    };
    if (!UnnamedFilesIn(root_)) return;
    for (const Case& c : cases) {
        const fs::path d = Fresh(kScenes[1]);
        FaultyFileSystem files((root_ / "read-only-source").string());
        files.unnamedFiles = true;
        files.beforeCall = [&](FsOp op, const std::string& path) {
            if (op == FsOp::kName) c.racer(d, fs::path(path).filename().string());
        };
        const plugin::SaveOutcome outcome = Save(d, files);
        std::set<FsOp> ops;
        for (const auto& call : files.calls) ops.insert(call.op);
        EXPECT_EQ(ops.count(FsOp::kLock) == 1, c.lockTaken) << c.what;
        EXPECT_EQ(outcome.fault, c.fault) << c.what;
        if (c.fault == plugin::SaveFault::kNamesFolded) {
            EXPECT_EQ(outcome.status, SaveStatus::kImageFailed) << c.what;
            EXPECT_FALSE(fs::exists(d / "pic.pal")) << c.what << ": the new palette's name goes";
            continue;
        }
        if (c.fault != plugin::SaveFault::kNone) {
            // As the message says: the palette file as it was (none).
            EXPECT_EQ(outcome.status, SaveStatus::kImageFailed) << c.what;
            EXPECT_EQ(Listing(d), std::set<std::string>{"pic.GRP"}) << c.what;
            continue;
        }
        EXPECT_EQ(outcome.status, SaveStatus::kSaved) << c.what;
        ExpectPair(d, kNewImage, NewPalette());
        EXPECT_EQ(Listing(d), (std::set<std::string>{"pic.GRP", "pic.pal"})) << c.what;
        if (!c.lockTaken) {
            for (const FsOp op : {FsOp::kCreate, FsOp::kRename, FsOp::kRemove, FsOp::kReadOwnFile}) {
                EXPECT_EQ(ops.count(op), 0u) << c.what << ": " << grp_test::FsOpName(op);
            }
            EXPECT_EQ(files.flushesToDisk, 0) << c.what;
        }
    }
}

// A palette that appears while a new pair is saved is asked about, as one
// that was there before: kept on No, with nothing of the save beside it.
TEST_F(SaveFaultsTest, APaletteThatAppearsIsAskedAbout) {
    const Bytes racerPalette(256, 0x66);
    if (!UnnamedFilesIn(root_)) return;
    for (const bool answer : {false, true}) {
        const fs::path d = Fresh(kScenes[1]);
        FaultyFileSystem files((root_ / "read-only-source").string());
        files.unnamedFiles = true;
        files.beforeCall = [&](FsOp op, const std::string& path) {
            if (op == FsOp::kName && fs::path(path).filename() == "pic.pal" && !fs::exists(d / "pic.pal")) {
                WriteFile(d / "pic.pal", racerPalette);
            }
        };
        ScriptedDialogs dialogs(answer);
        const plugin::SaveOutcome outcome =
            plugin::SaveGrp(image_.View(), (d / "pic.GRP").string().c_str(), dialogs, {}, files);
        ASSERT_EQ(dialogs.shown.size(), 1u) << answer;
        EXPECT_TRUE(dialogs.shown[0].question);
        EXPECT_EQ(dialogs.shown[0].text, (d / "pic.pal").string());
        if (answer) {
            EXPECT_EQ(outcome.status, SaveStatus::kSaved);
            ExpectPair(d, kNewImage, NewPalette());
        } else {
            EXPECT_EQ(outcome.status, SaveStatus::kDeclined);
            EXPECT_EQ(ReadFile(d / "pic.pal"), racerPalette);
            EXPECT_EQ(Listing(d), std::set<std::string>{"pic.pal"});
        }
    }
}

// Where new files cannot be made without names (exFAT through FUSE, older
// kernels, Windows), or a lock file is there, the save takes the lock.
TEST_F(SaveFaultsTest, UnnamedFilesRefusedOrALockFileTakeTheLock) {
    struct Case {
        const char* what;
        int refusal;     // what CreateUnnamed gives (0: it works)
        bool lockFile;   // a lock file left by a save that ended
    };
    for (const Case c : {Case{"refused as on exFAT", EOPNOTSUPP, false}, Case{"refused: a folder", EISDIR, false},
                         Case{"refused: an older kernel", EINVAL, false}, Case{"a lock file beside it", 0, true}}) {
        const fs::path d = Fresh(kScenes[1]);
        if (c.lockFile) WriteFile(d / "pic.pal.lock", {'g', '0', 'n', 'e', '0', '0'});
        FaultyFileSystem files((root_ / "read-only-source").string());
        files.unnamedFiles = true;
        if (c.refusal != 0) {
            files.refuseUnnamed = c.refusal;
        }
        EXPECT_EQ(Save(d, files).status, SaveStatus::kSaved) << c.what;
        bool locked = false, named = false;
        for (const auto& call : files.calls) {
            locked = locked || call.op == FsOp::kLock;
            named = named || call.op == FsOp::kName;
        }
        EXPECT_TRUE(locked) << c.what;
        EXPECT_FALSE(named) << c.what;
        ExpectPair(d, kNewImage, NewPalette());
        EXPECT_EQ(Listing(d), (std::set<std::string>{"pic.GRP", "pic.pal"})) << c.what;
    }
}

// A flush to the disk only for a file that replaces one.
TEST_F(SaveFaultsTest, FlushesOnlyWhatReplacesAFile) {
    struct Case {
        const char* what;
        bool image, palette;
        int flushes;
        bool refuseLinks = false;
    };
    for (const Case c : {Case{"both new", false, false, 0}, Case{"image replaced", true, false, 1},
                         Case{"palette replaced", false, true, 1}, Case{"both replaced", true, true, 2},
                         Case{"palette replaced without hard links (its copy too)", false, true, 2, true}}) {
        const fs::path d = Fresh(kScenes[1]);
        if (c.image) WriteFile(d / "pic.GRP", kOldImage);
        if (c.palette) WriteFile(d / "pic.pal", kOldPalette);
        FaultyFileSystem files((root_ / "read-only-source").string());
        files.refuseLinks = c.refuseLinks;
        EXPECT_EQ(Save(d, files).status, SaveStatus::kSaved) << c.what;
        EXPECT_EQ(files.flushesToDisk, c.flushes) << c.what;
    }
}

// A device's name is refused before anything is looked at or asked.
TEST_F(SaveFaultsTest, WindowsDeviceNamesTouchNothing) {
    plugin::SaveOptions windows;
    windows.names = grp::FileNameRules::Windows();
    for (const char* name : {"nul.grp", "NUL.GRP", "con", "Com1.grp", "lpt9.x.y", "conin$.grp", "CONOUT$", "aux .grp",
                             "prn.grp. ", "COM\u00b9.grp", "com\u00b2", "Lpt\u00b3.x.grp"}) {
        FaultyFileSystem files((root_ / "read-only-source").string());
        ScriptedDialogs yes(true);
        const plugin::SaveOutcome outcome =
            plugin::SaveGrp(image_.View(), ((root_ / "case").string() + "/" + name).c_str(), yes, windows, files);
        EXPECT_EQ(outcome.status, SaveStatus::kImageFailed) << name;
        EXPECT_EQ(outcome.fault, plugin::SaveFault::kDeviceName) << name;
        EXPECT_TRUE(files.calls.empty()) << name;
        EXPECT_TRUE(yes.shown.empty()) << name;
    }
    for (const char* name : {"null.grp", "com0.grp", "com10.grp", "lpt.grp", "console.grp", "nul_.grp", "com\u2074.grp",
                             "lpt\u00b9\u00b9.grp"}) {
        FaultyFileSystem files((root_ / "read-only-source").string());
        ScriptedDialogs yes(true);
        EXPECT_EQ(plugin::SaveGrp(image_.View(), ((root_ / "case").string() + "/" + name).c_str(), yes, windows, files).status,
                  SaveStatus::kSaved)
            << name;
    }
}

// The hash in a lock file's note proves a leftover only if every version
// computes it alike: these values were written by earlier versions, for
// bytes handed over whole and in pieces that cut words anywhere.
TEST(ContentHash, GivesTheValuesEarlierNotesHold) {
    const struct {
        std::size_t size;
        std::uint64_t hash;
    } cases[] = {{0, 0x7fdaaa0e1925929du},   {1, 0x43547b1b584ec25du},   {7, 0x9f7d68053ca9bf33u},
                 {8, 0x3507f88b80416218u},   {9, 0xa3a3ba8ef57ae56bu},   {100, 0xa0141746818d541bu},
                 {4099, 0xa55a5ca8f49f5e7bu}};
    for (const auto& c : cases) {
        Bytes bytes(c.size);
        for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + 7);
        for (const std::size_t piece : {std::max<std::size_t>(c.size, 1), std::size_t{1}, std::size_t{3}, std::size_t{13}}) {
            plugin::ContentHash hash;
            for (std::size_t at = 0; at < c.size; at += piece) hash.Add(bytes.data() + at, std::min(piece, c.size - at));
            EXPECT_EQ(hash.Value(), c.hash) << c.size << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
