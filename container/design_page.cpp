/*
 * Builds one HTML string from a list of controls: a fixed head with its style sheet, then for each
 * control its name and a surface holding one absolutely positioned box per label. A font name
 * passes through two layers: css_string turns it into a CSS string, and html_escape then fits the
 * whole style into a double-quoted attribute. Names and captions need only the second layer. No
 * state is kept between calls, but the Label pointers must stay valid until render_page returns.
 */
#include "container/design_page.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "container/ole_colour.h"
#include "platform/text.h"

namespace plx {

namespace {

// For text and for attribute values in double quotes.
std::string html_escape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Going byte by byte is enough for UTF-8: each byte of a multi-byte character is 0x80 or above,
  // so none can match a markup character.
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_escape(const String& text) {
  return html_escape(to_utf8(text));
}

// A CSS string in single quotes: everything but letters, digits and blanks as a hex escape.
std::string css_string(const String& text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair into one code point, and ++i steps over its second half. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
        c == U' ') {
      out += static_cast<char>(c);
    } else {
      char escape[12];  // a lone surrogate is no character: CSS shows U+FFFD for it
      // The blank ends the escape and is swallowed by CSS; without it a following letter such as
      // "a" would be read as another hex digit. The longest result, "\10ffff " with its
      // terminator, takes 9 bytes.
      std::snprintf(escape, sizeof escape, "\\%x ", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "'";
}

std::string px(float twips) {
  char buffer[32];
  // to_chars ignores the locale, so the decimal sign is a point as CSS demands; 4215 twips give
  // "281".
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, twips / kTwipsPerPixel).ptr;
  return std::string(buffer, end) + "px";
}

std::string label_style(const Label& label) {
  const FontRef font = label.Font();
  std::string style = "left:" + px(label.Left()) + ";top:" + px(label.Top()) +
                      ";width:" + px(label.Width()) + ";height:" + px(label.Height()) +
                      ";background-color:" + css_colour(label.BackColor()) +
                      ";color:" + css_colour(label.ForeColor());
  // Without a font the style ends after the colours and the label inherits the font of the page
  // body.
  if (font) {
    char size[32];
    const auto end = std::to_chars(size, size + sizeof size, font->size()).ptr;
    style += ";font-family:" + css_string(font->name()) + ",'Microsoft Sans Serif'," +
             "'Liberation Sans',Arial,sans-serif;font-size:" + std::string(size, end) +
             "pt;font-weight:" + std::to_string(std::clamp<int>(font->weight(), 1, 1000)) +
             ";font-style:" + (font->italic() ? "italic" : "normal");
    std::string decoration;
    // Each part brings its own leading blank, so both together read " underline line-through".
    if (font->underline()) decoration += " underline";
    if (font->strikethrough()) decoration += " line-through";
    style += ";text-decoration:" + (decoration.empty() ? std::string("none") : decoration);
  }
  return style;
}

}  // namespace

std::string render_page(std::span<const PageControl> controls) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>parlix form</title>\n<style>\n"
      "body{margin:16px;background:#ababab;font:12px sans-serif}\n"
      ".placement{margin:0 0 16px 0}\n"
      ".name{margin:0 0 4px 0;color:#000}\n"
      ".surface{position:relative;overflow:hidden;background-color:" +
      css_colour(kSurfaceColour) +
      "}\n"
      ".label{position:absolute;box-sizing:border-box;margin:0;padding:0;overflow:hidden;"
      "white-space:normal;overflow-wrap:anywhere;line-height:1.15}\n"
      "</style>\n</head>\n<body>\n";
  for (const PageControl& control : controls) {
    const std::string name = html_escape(control.name);
    page += "<div class=\"placement\">\n<div class=\"name\">" + name + "</div>\n";
    page += "<div class=\"surface\" data-name=\"" + name + "\" style=\"width:" + px(control.width) +
            ";height:" + px(control.height) + "\">\n";
    // Sorts a copy, leaving the caller's order alone; labels with equal TabIndex keep the order
    // they were given in, which also fixes their data-label numbers.
    std::vector<const Label*> labels = control.labels;
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label* a, const Label* b) { return a->TabIndex() < b->TabIndex(); });
    int number = 0;
    for (const Label* label : labels) {
      page += "<div class=\"label\" data-label=\"" + std::to_string(++number) + "\" style=\"" +
              html_escape(label_style(*label)) + "\">" + html_escape(label->Caption()) + "</div>\n";
    }
    page += "</div>\n</div>\n";
  }
  return page + "</body>\n</html>\n";
}

}  // namespace plx
