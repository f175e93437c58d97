/*
 * Draws stamps with drawWatermark on a blank A4 page and checks the result with poppler tools,
 * with qpdf's QDF output read as text, and with a rendered grayscale image. Positions are
 * percentages of the page: x 10 gives 59.5 pt and y 20, counted from the top, gives 842 × 0.8 =
 * 673.6 pt. The border lies 7 pt outside the text (padding 5 plus stroke 2). borderOf reads the
 * border back from the last four stroked line segments, and most tests compare it against these
 * numbers.
 */
#include "pdf_fixtures.h"
#include "quor/crypto/pades/Watermark.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace Quor::Crypto;
using namespace PoDoFo;
using padestest::quote;
using padestest::run;

namespace {

const std::string Signed = "Подписано электронной подписью";
const std::string Owner = "Владелец: Иванов Иван Иванович";

WatermarkOptions::WatermarkStrings line(const std::string& text, const std::string& font = "Courier New")
{
    WatermarkOptions::WatermarkStrings l;
    l.text = text;
    l.font = font;
    l.fontSize = 12;
    return l;
}

SignOptions stamp(std::vector<WatermarkOptions::WatermarkStrings> lines, float x, float y, float x2)
{
    SignOptions options;
    options.watermark.strings = std::move(lines);
    options.watermark.x = x;
    options.watermark.y = y;
    options.watermark.x2 = x2;
    // The bottom edge is always set 10 % below y; the tests depend only on x, y and x2.
    options.watermark.y2 = y + 10;
    options.hasWatermark = true;
    return options;
}

void stampFirstPage(const std::string& in, const std::string& out, const SignOptions& options)
{
    PdfMemDocument document;
    document.Load(in.c_str());
    drawWatermark(document.GetPage(0), document, nullptr, options);
    document.Write(out.c_str());
}

struct Border {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The four border lines as the stamp's content stream draws them.
Border borderOf(const std::string& pdf)
{
    const std::string qdf = pdf + ".qdf";
    // QDF mode leaves content streams uncompressed, so the regex can read their path operators.
    run("qpdf --qdf --object-streams=disable " + quote(pdf) + " " + quote(qdf));
    const std::string text = quortest::readFile(qdf);
    const std::regex segment("([-\\d.]+) ([-\\d.]+) m\\s+([-\\d.]+) ([-\\d.]+) l\\s+S");
    std::vector<std::array<double, 4>> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), segment); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    // The last four "m … l S" segments are taken as the border, top edge first and right edge
    // second; fewer than four means no border was drawn.
    if (lines.size() < 4)
        throw std::runtime_error("no border in " + pdf);
    const auto& topLine = lines[lines.size() - 4];   // (left, top) to (right, top)
    const auto& rightLine = lines[lines.size() - 3]; // (right, top) to (right, bottom)
    // Left, top and right come from the top edge; bottom is the end point of the right edge.
    return {topLine[0], topLine[1], topLine[2], rightLine[3]};
}

class WatermarkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        in = dir.path() + "/blank.pdf";
        out = dir.path() + "/stamped.pdf";
        padestest::makePdf(in, 1, false); // A4: 595 x 842
    }
    quortest::TempDir dir;
    std::string in;
    std::string out;
};

TEST_F(WatermarkTest, CyrillicLinesAreExtractedAsCyrillic)
{
    stampFirstPage(in, out, stamp({line(Signed), line(Owner)}, 10, 20, 90));
    const auto text = run("pdftotext -layout " + quote(out) + " -");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find(Signed), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(Owner), std::string::npos) << text.output;
}

TEST_F(WatermarkTest, FontWithoutCyrillicFallsBackToOneThatHasIt)
{
    // The math face of DejaVu has no Cyrillic letters.
    const std::string noCyrillic = "DejaVu Math TeX Gyre";
    {
        PdfMemDocument document;
        document.Load(in.c_str());
        PdfFont* font =
            createFont(document, noCyrillic, false, false, PdfEncodingFactory::GlobalIdentityEncodingInstance());
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(fontShowsText(*font, "Signed 2025"));
        EXPECT_FALSE(fontShowsText(*font, Signed));
    }
    stampFirstPage(in, out, stamp({line(Signed, noCyrillic), line(Owner, "NoSuchFontFamily")}, 10, 20, 90));
    const auto text = run("pdftotext " + quote(out) + " -");
    EXPECT_NE(text.output.find(Signed), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(Owner), std::string::npos) << text.output;
    const auto fonts = run("pdffonts " + quote(out));
    EXPECT_EQ(fonts.status, 0) << fonts.output;
    EXPECT_EQ(fonts.output.find("Math"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("CID TrueType"), std::string::npos) << fonts.output;
}

TEST_F(WatermarkTest, BorderLiesPaddingAndStrokeOutsideTheText)
{
    // x 10, y 20 on 595 x 842: x1 = 59.5, y1 = 673.6; padding 5 + stroke 2.
    stampFirstPage(in, out, stamp({line("Signed")}, 10, 20, 60));
    const Border b = borderOf(out);
    EXPECT_NEAR(b.left, 59.5 - 7, 0.01);
    EXPECT_NEAR(b.top, 673.6 + 7, 0.01);
    EXPECT_GT(b.right, b.left + 14);
    EXPECT_LT(b.bottom, 673.6 - 7);
}

TEST_F(WatermarkTest, NoLinesGiveASmallSquareAroundTheAnchor)
{
    // With no lines the text box is a point at (59.5, 673.6), so the border is a 14 pt square
    // around it.
    stampFirstPage(in, out, stamp({}, 10, 20, 60));
    const Border b = borderOf(out);
    EXPECT_NEAR(b.left, 59.5 - 7, 0.01);
    EXPECT_NEAR(b.right, 59.5 + 7, 0.01);
    EXPECT_NEAR(b.top, 673.6 + 7, 0.01);
    EXPECT_NEAR(b.bottom, 673.6 - 7, 0.01);
}

TEST_F(WatermarkTest, BlockBelowThePageMovesUpToHalfAPercentAboveTheBottom)
{
    std::vector<WatermarkOptions::WatermarkStrings> lines(6, line(Owner));
    // Six lines anchored at 99 % would run below the page; the block is raised until its border
    // sits 0.005 × 842 ≈ 4.21 pt above the bottom.
    stampFirstPage(in, out, stamp(lines, 10, 99, 90));
    const Border b = borderOf(out);
    EXPECT_NEAR(b.bottom, 0.005 * 842, 0.02);
    EXPECT_GT(b.top, 60);
}

TEST_F(WatermarkTest, SwappedHorizontalPositionsKeepTheWidthAndTheStart)
{
    stampFirstPage(in, out, stamp({line(Owner + " " + Owner)}, 60, 20, 10));
    const Border b = borderOf(out);
    // The text starts at x1 = 60 % and is broken to fit 50 % of the width.
    EXPECT_NEAR(b.left, 357 - 7, 0.01);
    EXPECT_LE(b.right - b.left, 297.5 + 14 + 0.01);
}

TEST_F(WatermarkTest, LongLineIsBrokenAtSpacesAndTheBorderFitsTheWidestPiece)
{
    const std::string longLine = Owner + " " + Signed + " " + Owner;
    stampFirstPage(in, out, stamp({line(longLine)}, 10, 20, 50));
    const Border b = borderOf(out);
    // 40 % of 595 is 238 pt of text width; a bottom more than 36 pt below the anchor means at
    // least three 12 pt lines.
    EXPECT_LE(b.right - b.left, 0.4 * 595 + 14 + 0.01);
    EXPECT_LT(b.bottom, 673.6 - 3 * 12); // three lines or more
    const auto text = run("pdftotext " + quote(out) + " -");
    EXPECT_NE(text.output.find("Владелец:"), std::string::npos) << text.output;
}

TEST_F(WatermarkTest, RenderingHasInkInsideTheBorderAndNoneOutside)
{
    stampFirstPage(in, out, stamp({line(Signed), line(Owner)}, 10, 20, 90));
    const Border b = borderOf(out);
    const std::string image = dir.path() + "/page";
    ASSERT_EQ(run("pdftoppm -r 72 -gray -f 1 -l 1 " + quote(out) + " " + quote(image)).status, 0);
    std::ifstream pgm(image + "-1.pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    pgm >> magic >> width >> height >> maxValue;
    // Skips the single whitespace byte between the header and the binary pixel rows.
    pgm.get();
    ASSERT_EQ(magic, "P5");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    pgm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));

    // At 72 dpi a point is a pixel; the image's rows run from the top.
    const double margin = 2.5; // half the stroke and anti-aliasing
    int inside = 0, outside = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            if (pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(col)] > 200)
                continue;
            const double x = col + 0.5;
            const double y = height - (row + 0.5);
            // Dark pixels inside the border but outside the shrunken text box fall on the stroke
            // and are counted in neither total.
            const bool inBorder =
                x > b.left - margin && x < b.right + margin && y < b.top + margin && y > b.bottom - margin;
            const bool inText =
                x > b.left + margin && x < b.right - margin && y < b.top - margin && y > b.bottom + margin;
            if (inText)
                ++inside;
            else if (!inBorder)
                ++outside;
        }
    }
    EXPECT_GT(inside, 200); // the two lines of text
    EXPECT_EQ(outside, 0);
}

TEST_F(WatermarkTest, LinesSharingAFontKeepTheirOwnSizes)
{
    auto large = line(Signed);
    large.fontSize = 20;
    auto small = line(Owner);
    small.fontSize = 8;
    stampFirstPage(in, out, stamp({large, small}, 10, 20, 90));
    const std::string qdf = out + ".qdf";
    run("qpdf --qdf --object-streams=disable " + quote(out) + " " + quote(qdf));
    const std::string content = quortest::readFile(qdf);
    // "Tf" sets the font size, so each line's own size must appear even though both lines use one
    // font.
    EXPECT_TRUE(std::regex_search(content, std::regex(" 20(\\.0+)? Tf"))) << content.substr(0, 2000);
    EXPECT_TRUE(std::regex_search(content, std::regex(" 8(\\.0+)? Tf")));
}

// Whether one of the page's content streams is still open for appending.
bool contentStillOpen(PdfPage& page)
{
    PdfObject* contents = page.GetContents();
    std::vector<PdfObject*> streams;
    // /Contents may be an array of references, resolved through the owning document, or a single
    // object; a null object is skipped by the stream test below.
    if (contents && contents->IsArray()) {
        for (const PdfObject& item : contents->GetArray()) {
            if (item.IsReference())
                streams.push_back(page.GetObject()->GetOwner()->GetObject(item.GetReference()));
        }
    } else {
        streams.push_back(contents);
    }
    for (PdfObject* stream : streams) {
        if (stream && stream->HasStream() && stream->GetStream()->IsAppending())
            return true;
    }
    return false;
}

// A drawing that fails halfway leaves the page's content finished, not open
// (an open stream keeps its compression buffers for as long as the
// document lives).
TEST_F(WatermarkTest, FailedDrawingIsRefusedAndLeavesThePageFinished)
{
    auto bad = line(Owner);
    // A colour with five hex digits, which the test expects drawWatermark to reject with a
    // PdfError.
    bad.fontColor = "#12345";
    PdfMemDocument document;
    document.Load(in.c_str());
    PdfPage* page = document.GetPage(0);

    EXPECT_THROW(drawWatermark(page, document, nullptr, stamp({bad}, 10, 20, 90)), PdfError);
    EXPECT_FALSE(contentStillOpen(*page));
}

// A block taller than the page is still drawn: moved up at the bottom only,
// its border 0.5 % of the page height above the bottom edge, its top above
// the page.
TEST_F(WatermarkTest, StampTallerThanThePageIsMovedUpAtTheBottomOnly)
{
    std::vector<WatermarkOptions::WatermarkStrings> lines;
    for (int i = 0; i < 6; ++i) {
        auto big = line("Signed " + std::to_string(i));
        big.fontSize = 200;
        lines.push_back(big);
    }
    // Six 200 pt lines are taller than the 842 pt page; only the bottom is clamped, to about 4.21
    // pt, so the top goes past 842 and the left edge keeps its 52.5 pt.
    ASSERT_NO_THROW(stampFirstPage(in, out, stamp(lines, 10, 50, 90)));
    const Border b = borderOf(out);
    EXPECT_NEAR(b.bottom, 0.005 * 842, 0.01);
    EXPECT_GT(b.top, 842.0);
    EXPECT_NEAR(b.left, 59.5 - 7, 0.01);
}

} // namespace
