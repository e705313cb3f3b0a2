/*
 * Builds the whole page in one string, from top to bottom: the head with its inline style, the
 * heading, the identity table, then a titled table for each group of parameters. Texts from the
 * PrintedSet go through Escape before they are joined to the markup, and a new field must take the
 * same path.
 */
#include "print_page.hpp"

namespace kvx::tool {

namespace {

// Both quote characters are replaced as well, because the result also stands inside an attribute
// value (the page language). Each input byte is looked at once, so the ampersand of a replacement
// is not escaped again. UTF-8 sequences pass unchanged, since their bytes never equal these ASCII
// characters.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string HtmlPage(const session::PrintedSet& page) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + Escape(page.language) + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       Escape(page.title) +
                       "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:1.5em}"
                       "td,th{border:1px solid #999;padding:2px 8px;text-align:left}tr.invalid td{color:#888;font-style:italic}"
                       "h2{font-size:1.1em}</style>\n</head>\n<body>\n";
    html += "<h1>" + Escape(page.heading) + "</h1>\n<table>\n";
    for (const auto& [label, text] : page.identity) html += "<tr><th>" + Escape(label) + "</th><td>" + Escape(text) + "</td></tr>\n";
    html += "</table>\n";
    for (const auto& table : page.tables) {
        html += "<h2>" + Escape(table.title) + "</h2>\n<table>\n<tr><th>" + Escape(page.parameterHeading) + "</th><th>" +
                Escape(page.valueHeading) + "</th><th>" + Escape(page.unitHeading) + "</th><th></th></tr>\n";
        for (const auto& r : table.rows) {
            // The first piece must be a std::string: two plain literals cannot be added. The
            // fourth cell is written even when empty, so rows keep the column count of the header.
            html += std::string("<tr") + (r.valid ? "" : " class=\"invalid\"") + "><td>" + Escape(r.label) + "</td><td>" +
                    Escape(r.value) + "</td><td>" + Escape(r.unit) + "</td><td>" + (r.valid ? "" : Escape(page.notValidMark)) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace kvx::tool
