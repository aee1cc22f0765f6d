/*
 * Writes the findings of a recording as an HTML fragment for the report's index page. A table
 * links each finding to the page of its process and, where it has one, its thread; notes follow
 * below. A second function gives the same block with an error message in place of the table.
 */
#include "report/findings_section.h"

#include "base/id_text.h"
#include "report/html_escape.h"

std::string FindingsSection(const FINDINGS& findings) {
    std::string html = "\r\n<div class=\"findings\" id=\"findings\"><b>Findings</b>";
    // Only the table depends on there being findings; the notes further down are written in both
    // cases.
    if (findings.list.empty()) {
        html.append(
            "<p>No findings: no memory or thread growth, restart, CPU hog or CPU spike passed "
            "its threshold (findings.json lists them).</p>");
    } else {
        html.append("\r\n<table class=\"findings\"><tr><th>Kind</th><th>Process</th><th>Thread</th>"
                    "<th>What</th></tr>");
        for (const FINDING& f : findings.list) {
            // The page name is spelled here for both links: pid 1234, instance 2, thread 77 gives
            // "pid1234-2.html" and "pid1234-2-tid77.html". A first instance has no number. The
            // names must agree with those the entry pages are written under.
            std::string page = "pid" + std::to_string(f.pid);
            if (f.instance > 1)
                page.append("-").append(std::to_string(f.instance));
            html.append("\r\n<tr><td>").append(f.kind).append("</td><td><a href=\"");
            html.append(page).append(".html\">");
            AppendHtmlEscaped(html, f.process);
            html.append(" [pid:").append(IdText(f.pid)).append("]</a></td><td>");
            if (f.has_thread) {
                html.append("<a href=\"").append(page).append("-tid");
                html.append(std::to_string(f.tid)).append(".html\">");
                AppendHtmlEscaped(html, f.thread);
                html.append(" [tid:").append(IdText(f.tid)).append("]</a>");
            } else {
                html.append("-");
            }
            html.append("</td><td>");
            // Widened char by char, without decoding, because the escaping function takes UTF-16
            // text.
            AppendHtmlEscaped(html, std::u16string(f.summary.begin(), f.summary.end()));
            html.append("</td></tr>");
        }
        html.append("\r\n</table>");
    }
    for (const std::string& note : findings.notes) {
        html.append("\r\n<p class=\"note\">");
        AppendHtmlEscaped(html, std::u16string(note.begin(), note.end()));
        html.append("</p>");
    }
    html.append("</div><br/>");
    return html;
}

// Uses the same class and id as the regular section, so that styles and links to it work for
// either.
std::string FindingsFailureSection(const std::string& error) {
    std::string html = "\r\n<div class=\"findings\" id=\"findings\"><b>Findings</b><p>No findings "
                       "could be made: ";
    AppendHtmlEscaped(html, std::u16string(error.begin(), error.end()));
    return html + "</p></div><br/>";
}
