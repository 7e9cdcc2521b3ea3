// The encode run every front end shares, over a sink that keeps what it is
// told: the plan (outputs beside the inputs or under -o, the tree kept with
// -r, a second writer of one file refused), the frames' names, the summary's
// counts, and a run that cannot start saving nothing.
#include "tools/encode_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one Note, Fail or Done call told the sink: the job's number, which of the three calls it
// was, and the text, with the file's name joined in front where one was given.
struct Line {
    std::size_t job;
    std::string kind, text;
    bool operator==(const Line&) const = default;
};

// Keeps the Save calls apart from the messages, so a test can compare the planned outputs on their
// own. No GRP or palette file is written here.
class KeptLines final : public grp_tool::EncodeSink {
public:
    void Note(std::size_t job, const std::string& file, const std::string& what) override {
        lines.push_back({job, "note", (file.empty() ? "" : file + ": ") + what});
    }
    void Fail(std::size_t job, const std::string& file, const std::string& reason) override {
        lines.push_back({job, "fail", file + ": " + reason});
    }
    void Done(std::size_t job, const std::string& line) override { lines.push_back({job, "done", line}); }
    grp_tool::EncodeSaveResult Save(std::size_t, const std::string& input, const grp::ImageView& view,
                                    const std::string& output, const std::string& palette) override {
        // Checked before the record is made, so saves holds only the outputs this sink reported as
        // saved.
        if (view.width <= 0) return {false, "no picture"};
        saves.push_back(output + " + " + palette);
        return {true, input + " -> " + output};
    }
    bool PaletteFileReadable(const std::string&, std::string& why) override {
        why = "refused here";
        return paletteReadable;
    }
    std::vector<Line> lines;
    std::vector<std::string> saves;
    bool paletteReadable = true;
};

// Gives each test a scratch folder as the current directory, so inputs, outputs and messages can
// use short relative names such as art/b.png. The current directory belongs to the whole process,
// so these tests cannot run on parallel threads.
class EncodeRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("encode_run_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "art" / "ui");
        old_ = fs::current_path();
        fs::current_path(dir_);
        // Used after the change of directory, so a relative GRP_SAMPLES_DIR would be looked up
        // inside the scratch folder.
        const fs::path samples = GRP_SAMPLES_DIR;
        // The two inputs share the stem title, which makes both want title.GRP; the second-writer
        // case depends on that.
        fs::copy_file(samples / "title.png", "title.png");
        fs::copy_file(samples / "title.bmp", "title.bmp");
        fs::copy_file(samples / "title.png", "art/b.png");
        fs::copy_file(samples / "title.bmp", "art/ui/a.bmp");
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so the process does not stay in a directory that
        // is gone.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_;
};

TEST_F(EncodeRun, PlansEachInputsOutputsAndRefusesASecondWriter) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string output;
        bool recursive;
        std::vector<std::string> saves;
        std::vector<std::string> failures;
    };
    // In the second-writer case both inputs map to title.GRP: the first gives one save, the second
    // one failure that names the first, so saved and failed are both 1. ./title.png is refused in
    // the same way, although its text differs from title.png.
    const Case cases[] = {
        {"beside the input", {"title.png"}, "", false, {"title.GRP + title.pal"}, {}},
        {"a named image file", {"title.png"}, "out/T.GRP", false, {"out/T.GRP + out/T.pal"}, {}},
        {"into a folder", {"title.png", "art/b.png"}, "out", false, {"out/title.GRP + out/title.pal", "out/b.GRP + out/b.pal"}, {}},
        {"a second writer of title.GRP", {"title.png", "title.bmp"}, "", false, {"title.GRP + title.pal"},
         {"title.bmp: this run writes title.GRP from title.png; not saved twice"}},
        {"the same file twice", {"title.png", "./title.png"}, "", false, {"title.GRP + title.pal"},
         {"./title.png: this run writes ./title.GRP from title.png; not saved twice"}},
        {"a folder without -r", {"art"}, "", false, {}, {"art: is a directory; nothing written (-r reads the pictures in it)"}},
        {"a folder's tree kept under -o", {"art"}, "out", true, {"out/b.GRP + out/b.pal", "out/ui/a.GRP + out/ui/a.pal"}, {}},
        {"standard input without a name", {"-"}, "", false, {},
         {"-: standard input has no name for the GRP file; name it with -o FILE.GRP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grp_tool::EncodeRequest request;
        request.inputs = c.inputs;
        request.output = c.output;
        request.recursive = c.recursive;
        KeptLines sink;
        const grp_tool::EncodeRunResult result = grp_tool::RunEncode(request, sink);
        // Inputs that fail still leave the run finished; they show in the failures and the counts,
        // not in the status.
        ASSERT_EQ(result.status, grp_tool::EncodeRunStatus::kFinished) << result.error;
        EXPECT_EQ(sink.saves, c.saves);
        std::vector<std::string> failures;
        for (const Line& line : sink.lines) {
            if (line.kind == "fail") failures.push_back(line.text);
        }
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(result.saved, c.saves.size());
        EXPECT_EQ(result.failed, c.failures.size());
        // The cases share one folder; clearing the output names lets each start with the inputs
        // alone. Neither call minds a missing path.
        fs::remove_all("out");
        for (const char* made : {"title.GRP", "title.pal"}) fs::remove(made);
    }
}

TEST_F(EncodeRun, ANamedImageFileTakesOneInput) {
    grp_tool::EncodeRequest request;
    request.inputs = {"title.png", "title.bmp"};
    request.output = "T.GRP";
    KeptLines sink;
    const grp_tool::EncodeRunResult result = grp_tool::RunEncode(request, sink);
    EXPECT_EQ(result.status, grp_tool::EncodeRunStatus::kUsage);
    EXPECT_EQ(result.error, "-o T.GRP names one image file; several inputs need a folder (-o DIR/)");
    EXPECT_TRUE(sink.saves.empty());
}

TEST_F(EncodeRun, APaletteFileTheSinkRefusesStartsNothing) {
    grp_tool::EncodeRequest request;
    request.inputs = {"title.png"};
    request.paletteFile = "art";
    KeptLines sink;
    sink.paletteReadable = false;
    const grp_tool::EncodeRunResult result = grp_tool::RunEncode(request, sink);
    EXPECT_EQ(result.status, grp_tool::EncodeRunStatus::kCannotStart);
    EXPECT_EQ(result.error, "art: cannot read the palette file: refused here");
    EXPECT_TRUE(sink.saves.empty());
    // The reason comes back in result.error alone, with no Fail call for the input.
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(EncodeRun, SummarisesARunOfSeveralInputs) {
    grp_tool::EncodeRequest request;
    request.inputs = {"title.png", "missing.png"};
    KeptLines sink;
    grp_tool::EncodeRunResult result = grp_tool::RunEncode(request, sink);
    EXPECT_EQ(grp_tool::EncodeSummary(result), "1 saved, 1 failed");
    ASSERT_FALSE(sink.lines.empty());
    // Jobs count from 0 in input order, so 1 is missing.png.
    EXPECT_EQ(sink.lines.back().job, 1u);
    EXPECT_EQ(sink.lines.back().kind, "fail");
    request.inputs = {"title.png"};
    result = grp_tool::RunEncode(request, sink);
    EXPECT_EQ(grp_tool::EncodeSummary(result), "");
}

TEST(FrameOutputName, NumbersFramesFromZeroInThreeDigitsOrMore) {
    struct Case {
        const char* output;
        std::size_t frame, frames;
        const char* name;
    };
    // One frame keeps the name as given; from two on, a number of at least three digits goes
    // before the extension: 7 becomes 007, 1000 stays 1000. A numbered name ends in .GRP even when
    // walk.grp was asked for.
    const Case cases[] = {
        {"walk.GRP", 0, 1, "walk.GRP"},
        {"walk.GRP", 0, 2, "walk_000.GRP"},
        {"anim/walk.GRP", 7, 8, "anim/walk_007.GRP"},
        {"walk.grp", 99, 100, "walk_099.GRP"},
        {"walk.GRP", 999, 1001, "walk_999.GRP"},
        {"walk.GRP", 1000, 1001, "walk_1000.GRP"},
    };
    for (const Case& c : cases) EXPECT_EQ(grp_tool::FrameOutputName(c.output, c.frame, c.frames), c.name) << c.output << " " << c.frame;
}

}  // namespace
