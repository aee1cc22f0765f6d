#pragma once
// Turns a finished recording into a static web site in its folder: index.html with the
// overall curves, one page per process and per thread entry, and the files the pages
// load (recording.js with the time labels and selection boxes, style.css, plot.js,
// raphael.js and three images).
#include "base/list.h"
#include "base/object.h"
#include <string>

class HISTORY_OWNER;
struct CLOSED_RECORDING;

class Raphael : public OBJECT {
public:
    ~Raphael() override = default;

    // HTML put at the top of index.html's body (the findings); none when empty.
    std::string index_top;

    // True when every page was written; false when the progress display can't be
    // shown, the user cancelled, or a page file can't be written. The recording's queue
    // texts are read (and their files deleted) here. A null owner reports progress
    // nowhere.
    bool Generate(const CLOSED_RECORDING& recording, HISTORY_OWNER* owner);
};
