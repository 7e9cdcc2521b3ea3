// The web page's C++ run natively: its convert gives the sample's own GRP and
// palette files, and its view names a damaged file's fault and offset. (The
// browser test runs the same code as WebAssembly against the tool.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/picture_files.h"
#include "web/convert.h"
#include "web/view.h"
#include "web/web_result.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs in a folder of its own, as the page's module does (the pictures by their names).
class WebModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               (std::string("web_module_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid()));
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_;
};

TEST_F(WebModuleTest, ConvertGivesTheSamplesPairAndTheToolsLines) {
    const fs::path samples = GRP_SAMPLES_DIR;
    fs::copy_file(samples / "title.png", "title.png");
    std::ofstream("notes.txt") << "not a picture\n";
    grp_web::WebResult result;
    grp_web::ConvertPictures({{"inputs", {"title.png", "notes.txt"}}}, result);
    const auto& files = result.json["files"];
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0]["outputs"].size(), 1u);
    const auto& pair = files[0]["outputs"][0];
    EXPECT_EQ(pair["grp_name"], "title.GRP");
    EXPECT_EQ(pair["pal_name"], "title.pal");
    EXPECT_EQ(result.blobs[pair["grp"].get<std::size_t>()], ReadBytes(samples / "title.GRP"));
    EXPECT_EQ(result.blobs[pair["pal"].get<std::size_t>()], ReadBytes(samples / "title.pal"));
    EXPECT_EQ(files[0]["lines"].back()["text"], "title.png -> title.GRP + title.pal");
    EXPECT_FALSE(files[1]["ok"]);
    EXPECT_EQ(files[1]["outputs"].size(), 0u);
    EXPECT_EQ(result.json["lines"].back()["text"], "1 saved, 1 failed");
}

// The page runs the tool's own run: frames named NAME_000.GRP on, and a
// second input that would write the same file refused in the tool's words.
TEST_F(WebModuleTest, ConvertNamesFramesAndRefusesASecondWriter) {
    const std::vector<grp_test::Colour> palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    grp_test::WriteGif("walk.gif", 2, 2, {grp_test::Bytes(4, 0), grp_test::Bytes(4, 1), grp_test::Bytes(4, 2)}, palette, -1);
    grp_web::WebResult frames;
    grp_web::ConvertPictures({{"inputs", {"walk.gif"}}, {"frames", true}}, frames);
    const auto& outputs = frames.json["files"][0]["outputs"];
    ASSERT_EQ(outputs.size(), 3u) << frames.json.dump();
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string name = "walk_00" + std::to_string(k);
        EXPECT_EQ(outputs[k]["grp_name"], name + ".GRP");
        EXPECT_EQ(outputs[k]["pal_name"], name + ".pal");
    }
    EXPECT_EQ(frames.json["files"][0]["lines"].back()["text"], "walk.gif -> walk_002.GRP + walk_002.pal");

    const fs::path samples = GRP_SAMPLES_DIR;
    fs::copy_file(samples / "title.png", "title.png");
    fs::copy_file(samples / "title.bmp", "title.bmp");
    grp_web::WebResult twice;
    grp_web::ConvertPictures({{"inputs", {"title.png", "title.bmp"}}}, twice);
    const auto& files = twice.json["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0]["ok"]);
    EXPECT_FALSE(files[1]["ok"]);
    EXPECT_EQ(files[1]["lines"][0]["text"], "title.bmp: this run writes title.GRP from title.png; not saved twice");
    EXPECT_EQ(twice.json["lines"].back()["text"], "1 saved, 1 failed");
}

TEST_F(WebModuleTest, ViewNamesTheFaultAndItsOffset) {
    // Row 1 is fine; row 2 starts with a count byte (0x85) at offset 4.
    const grp_web::GrpFile damaged{"damaged.GRP", {0x01, 0x83, 0x02, 0xFF, 0x85, 0xFF, 0xFF}};
    grp_web::WebResult result;
    EXPECT_FALSE(grp_web::ViewGrp(damaged, nullptr, false, result));
    EXPECT_EQ(result.json["offset"], 4);
    EXPECT_EQ(result.json["error"],
              "not a valid GRP image: run count byte at the start of a row, with no pixel value before it at byte offset 4");
}

}  // namespace
