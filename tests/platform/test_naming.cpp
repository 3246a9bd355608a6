#include "FileNaming.h"
#include "PlatformTestSupport.h"
#include "SystemInfo.h"

namespace {

class Naming : public ScratchDir {
protected:
    void touch(const std::string& name) { writeBytes(path(name), {1}); }
};

TEST_F(Naming, NumbersFollowTheNameBeforeTheExtension)
{
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach.jpg"));
    touch("beach.jpg");
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach 1.jpg"));
    touch("beach 1.jpg");
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach 2.jpg"));

    touch("notes");
    EXPECT_EQ(getUniqueFilePathFor(path("notes"), false), path("notes 1"));
    touch("archive.tar.gz");
    EXPECT_EQ(getUniqueFilePathFor(path("archive.tar.gz"), false), path("archive.tar 1.gz"));
}

TEST_F(Naming, AnItemOfTheOtherKindDoesNotCount)
{
    fs::create_directory(path("out.png"));
    EXPECT_EQ(getUniqueFilePathFor(path("out.png"), false), path("out.png"));
    EXPECT_EQ(getUniqueFilePathFor(path("out.png"), true), path("out 1.png"));

    fs::create_directory(path("album"));
    touch("album 1");
    EXPECT_EQ(getUniqueFilePathFor(path("album"), true), path("album 1"));
    touch("shot.tif");
    fs::create_directory(path("shot 1.tif"));
    EXPECT_EQ(getUniqueFilePathFor(path("shot.tif"), false), path("shot 1.tif"));
}

TEST_F(Naming, DotsInFolderNamesAreNotExtensions)
{
    fs::create_directory(path("v1.2"));
    writeBytes(path("v1.2/readme"), {1});
    EXPECT_EQ(getUniqueFilePathFor(path("v1.2/readme"), false), path("v1.2/readme 1"));
    writeBytes(path(".hidden"), {1});
    EXPECT_EQ(getUniqueFilePathFor(path(".hidden"), false), path(".hidden 1"));
}

TEST(ConvertFileType, PopUpTitlesAndOtherNames)
{
    const std::vector<std::pair<const char*, const char*>> table = {
        {"PNG", "png"}, {"JPEG", "jpg"}, {"GIF", "gif"}, {"BMP", "bmp"}, {"TIFF", "tif"},
        {"jpeg", "jpg"}, {"Tiff", "tif"}, {"JpG", "jpg"}, {"EXR", "exr"}, {"WebP", "webp"},
        {"", ""},        {"a", ""},      {"HEIC", ""},  {"jpeg2000", ""}};
    for (const auto& [in, out] : table) EXPECT_EQ(convertFileType(in), out) << in;
}

TEST(SystemInfo, PhysicalMemoryIsReported)
{
    const uint64_t bytes = physicalMemoryBytes();
    EXPECT_GT(bytes, uint64_t(64) << 20);
    EXPECT_EQ(bytes % 4096, 0u);
}

}  // namespace
