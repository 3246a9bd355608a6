/*
 * Checks how output paths are chosen: a free name beside existing files or folders, an extension
 * for a format title, and the names proposed for single saves and batch runs. The Naming tests
 * work in a scratch directory because the answer depends on what exists on disk. Within such a
 * test the items pile up, so the order of creating and expecting matters. The two table tests
 * create no files and compare only the returned names and types.
 */
#include "FileNaming.h"
#include "PlatformTestSupport.h"

namespace {

class Naming : public ScratchDir {
protected:
    void touch(const std::string& name) { writeBytes(path(name), {1}); }
};

TEST_F(Naming, NumbersFollowTheNameBeforeTheExtension) {
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach.jpg"));
    touch("beach.jpg");
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach 1.jpg"));
    touch("beach 1.jpg");
    EXPECT_EQ(getUniqueFilePathFor(path("beach.jpg"), false), path("beach 2.jpg"));

    touch("notes");
    EXPECT_EQ(getUniqueFilePathFor(path("notes"), false), path("notes 1"));
    // Only the last extension is split off, so the number lands between "archive.tar" and ".gz".
    touch("archive.tar.gz");
    EXPECT_EQ(getUniqueFilePathFor(path("archive.tar.gz"), false), path("archive.tar 1.gz"));
}

// The flag says whether the wanted item is a folder. A folder out.png leaves the file name free
// but blocks the folder name, which moves on to "out 1.png".
TEST_F(Naming, AnItemOfTheOtherKindDoesNotCount) {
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

TEST_F(Naming, DotsInFolderNamesAreNotExtensions) {
    fs::create_directory(path("v1.2"));
    writeBytes(path("v1.2/readme"), {1});
    EXPECT_EQ(getUniqueFilePathFor(path("v1.2/readme"), false), path("v1.2/readme 1"));
    // A leading dot starts the name, not an extension, so the number goes to the end.
    writeBytes(path(".hidden"), {1});
    EXPECT_EQ(getUniqueFilePathFor(path(".hidden"), false), path(".hidden 1"));
}

// Case is ignored but the whole title must match: "jpeg2000" begins with a known title and still
// gives an empty string.
TEST(ConvertFileType, PopUpTitlesAndOtherNames) {
    const std::vector<std::pair<const char*, const char*>> table = {
        {"PNG", "png"},  {"JPEG", "jpg"}, {"GIF", "gif"}, {"BMP", "bmp"},  {"TIFF", "tif"},
        {"jpeg", "jpg"}, {"Tiff", "tif"}, {"JpG", "jpg"}, {"EXR", "exr"},  {"WebP", "webp"},
        {"", ""},        {"a", ""},       {"HEIC", ""},   {"jpeg2000", ""}};
    for (const auto& [in, out] : table)
        EXPECT_EQ(convertFileType(in), out) << in;
}

}  // namespace

TEST(OutputNames, SingleSaveAndBatchNamesFollowTheWrittenFormat) {
    struct Case {
        const char* input;
        std::optional<ImageFileType> format;  // batch only: the format asked for
        const char* single;                   // the single save's proposal as PNG
        const char* batch;                    // the batch output in "/dest"
        ImageFileType batchType;
    } cases[] = {
        {"/p/beach.jpg", std::nullopt, "/p/beach-d.png", "/dest/beach.jpg", ImageFileType::JPEG},
        {"/p/a.png", std::nullopt, "/p/a-d.png", "/dest/a.png", ImageFileType::PNG},
        {"/p/scan.TIFF", std::nullopt, "/p/scan-d.png", "/dest/scan.TIFF", ImageFileType::TIFF},
        {"/p/raw.nef", std::nullopt, "/p/raw-d.png", "/dest/raw.png", ImageFileType::PNG},
        {"/p/photo.ppm", std::nullopt, "/p/photo-d.png", "/dest/photo.png", ImageFileType::PNG},
        {"/p/beach.jpg", ImageFileType::GIF, "/p/beach-d.png", "/dest/beach.gif",
         ImageFileType::GIF},
        {"/p/v1.2.bmp", std::nullopt, "/p/v1.2-d.png", "/dest/v1.2.bmp", ImageFileType::BMP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(denoisedFilePath(c.input, ImageFileType::PNG), c.single) << c.input;
        // BMP differs from the type expected in every row but the last, so a call that leaves the
        // out-parameter alone is noticed.
        ImageFileType type = ImageFileType::BMP;
        EXPECT_EQ(batchOutputPath(c.input, "/dest", c.format, type), c.batch) << c.input;
        EXPECT_EQ(type, c.batchType) << c.input;
    }
    EXPECT_EQ(denoisedFilePath("/p/beach.jpg", ImageFileType::JPEG), "/p/beach-d.jpg");
    EXPECT_EQ(denoisedFilePath("/p/beach.jpg", ImageFileType::TIFF), "/p/beach-d.tif");
}
