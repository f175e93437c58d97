#include "quor/crypto/pades/PdfText.h"
#include "quor/crypto/pades/Watermark.h"

#include "quor/core/log.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace Quor::Crypto {

using namespace PoDoFo;

namespace {

// One line ready to draw.
struct TextDrawParams {
    PdfString text;
    PdfFont* font = nullptr; // owned by the document
    double fontSize = 0;     // several lines may share one font object
    PdfColor colour;
    EPdfAlignment alignment = ePdfAlignment_Left;
    double lineSpacing = 0;
    bool needsSplitting = false;

    // The font at this line's size: widths and spacing follow it.
    const PdfFontMetrics* metrics() const
    {
        font->SetFontSize(static_cast<float>(fontSize));
        return font->GetFontMetrics();
    }
    double width() const { return metrics()->StringWidth(text); }
    double height() const { return metrics()->GetLineSpacing() + lineSpacing; }
};

EPdfAlignment toPdfAlignment(PdfTextAlignment alignment)
{
    switch (alignment) {
    case PdfTextAlignment::Center:
        return ePdfAlignment_Center;
    case PdfTextAlignment::Right:
        return ePdfAlignment_Right;
    default:
        return ePdfAlignment_Left;
    }
}

// The line's font; when it cannot show the line's characters (a Cyrillic
// line in a font without Cyrillic), a font that can.
PdfFont* fontForLine(
    PdfMemDocument& document, const WatermarkOptions::WatermarkStrings& line, const PdfEncoding* encoding)
{
    PdfFont* font = createFont(document, line.font, line.bold, line.italic, encoding);
    if (!font)
        return nullptr;
    if (fontShowsText(*font, line.text))
        return font;
    PdfFont* fallback = createFontForText(document, line.font, line.bold, line.italic, line.text, encoding);
    if (fallback) {
        QLOG_WARNING << "drawWatermark: font '" << line.font << "' cannot show the line, using '"
                     << (fallback->GetFontMetrics()->GetFontname() ? fallback->GetFontMetrics()->GetFontname() : "")
                     << "'";
        return fallback;
    }
    QLOG_WARNING << "drawWatermark: no font shows every character of a line in '" << line.font << "'";
    return font;
}

// A painter must finish its page also when drawing fails halfway: until it
// does, the page's content stream stays open for appending and keeps its
// compression buffers.
class PageFinisher {
public:
    explicit PageFinisher(PdfPainter& painter)
        : painter_(painter)
    {
    }
    PageFinisher(const PageFinisher&) = delete;
    PageFinisher& operator=(const PageFinisher&) = delete;
    ~PageFinisher()
    {
        if (!painter_.GetPage())
            return;
        try {
            painter_.FinishPage();
        } catch (...) {
            // Already failing: the drawing's own error is the one reported.
        }
    }

private:
    PdfPainter& painter_;
};

} // namespace

void drawWatermark(PdfPage* page, PdfMemDocument& document, PdfSignOutputDevice* signer, const SignOptions& options)
{
    QLOG_VERBOSE << "drawWatermark";
    if (!page)
        throw std::invalid_argument("no page to draw the stamp on");
    const WatermarkOptions& stamp = options.watermark;

    // Geometry: percentages of the media box, measured from (0, 0).
    const PdfRect pageSize = page->GetPageSize();
    const double W = pageSize.GetWidth();
    const double H = pageSize.GetHeight();
    const double x1 = static_cast<double>(stamp.x / 100.0f) * W;
    double y1 = static_cast<double>((100.0f - stamp.y) / 100.0f) * H;
    const double x2 = static_cast<double>(stamp.x2 / 100.0f) * W;
    const double available = std::abs(x2 - x1);
    QLOG_VERBOSE << "Page: w: " << W << " h: " << H;
    QLOG_VERBOSE << "Watermark pos: x1: " << stamp.x << " y1: " << stamp.y << " x2: " << stamp.x2
                 << " y2: " << stamp.y2;
    QLOG_VERBOSE << "Real Watermark pos: x1: " << x1 << " y1: " << y1 << " x2: " << x2
                 << " y2: " << static_cast<double>((100.0f - stamp.y2) / 100.0f) * H;

    // Measure the lines.
    const PdfEncoding* identity = PdfEncodingFactory::GlobalIdentityEncodingInstance();
    std::vector<TextDrawParams> lines;
    double widest = 0;
    double total = 0;
    for (const auto& line : stamp.strings) {
        PdfFont* font = fontForLine(document, line, identity);
        if (!font) {
            QLOG_ERROR << "drawWatermark: error create font '" << line.font << "' bold:" << (line.bold ? 1 : 0)
                       << " italic: " << (line.italic ? 1 : 0);
            continue;
        }
        TextDrawParams params;
        params.text = PdfString(reinterpret_cast<const pdf_utf8*>(line.text.c_str()));
        params.font = font;
        params.fontSize = line.fontSize;
        params.colour = PdfColor::FromString(line.fontColor.c_str());
        params.alignment = toPdfAlignment(line.alignment);
        params.lineSpacing = line.lineSpacing;
        const double width = params.width();
        params.needsSplitting = width > available;
        widest = std::max(widest, width);
        total += params.height();
        lines.push_back(std::move(params));
    }

    PdfPainter painter;
    painter.SetPage(page);
    const PageFinisher finisher(painter);

    // Break the lines that are too wide at spaces.
    if (widest > available) {
        std::vector<TextDrawParams> split;
        widest = 0;
        total = 0;
        for (auto& line : lines) {
            if (!line.needsSplitting) {
                widest = std::max(widest, line.width());
                total += line.height();
                split.push_back(std::move(line));
                continue;
            }
            line.metrics();
            painter.SetFont(line.font);
            for (const PdfString& piece : painter.GetMultiLineTextAsLines(available, line.text, true)) {
                TextDrawParams part = line;
                part.text = piece;
                part.needsSplitting = false;
                widest = std::max(widest, part.width());
                total += part.height();
                split.push_back(std::move(part));
            }
        }
        lines = std::move(split);
    }

    // Keep the block on the page: a block that would reach below the bottom
    // edge moves up until its border is 0.5 % of the page height above it.
    // Only the bottom is kept: a block taller than the page runs over its top.
    const float p = stamp.padding;
    const float s = stamp.strokeWidth;
    const float q = p + s;
    if (y1 - total < 0)
        y1 = y1 + std::abs(y1 - total) + static_cast<double>(q) + 0.005 * H;

    // Draw the lines.
    double y = y1;
    for (const auto& line : lines) {
        painter.SetColor(line.colour);
        painter.SetStrokingColor(line.colour);
        y -= line.height();
        painter.SetFont(line.font);
        QLOG_VERBOSE << "Line: x:" << x1 << " y:" << y;
        painter.DrawTextAligned(x1, y, widest, line.text, line.alignment);
    }

    // The border.
    painter.SetStrokeWidth(s);
    const double left = x1 - static_cast<double>(q);
    const double right = x1 + widest + static_cast<double>(s) + static_cast<double>(p);
    const double top = y1 + static_cast<double>(p) + static_cast<double>(s);
    const double bottom = y - static_cast<double>(q);
    painter.DrawLine(left, top, right, top);
    painter.DrawLine(right, top, right, bottom);
    painter.DrawLine(right, bottom, left, bottom);
    painter.DrawLine(left, bottom, left, top);
    painter.FinishPage();

    if (!signer)
        return;

    // The signature field; its widget covers the stamp when it is clickable.
    const PdfRect rect = stamp.clickable ? PdfRect(left, top, right - left, bottom - top) : PdfRect(0, 0, 0, 0);
    createSignatureField(page, document, *signer, options, rect);
}

} // namespace Quor::Crypto
