#pragma once
// Turns a finished recording into a static web site in its folder: index.html with the
// overall curves, one page per process and per thread entry, and the files the pages
// load (recording.js with the time labels and selection boxes, style.css, plot.js,
// raphael.js and three images).
#include "base/list.h"
#include "base/object.h"
#include <string>

class DATA_QUE;
class DEVICE;
class HISTORY_OWNER;
class STRING;

class Raphael : public OBJECT {
public:
    ~Raphael() override = default;

    // HTML put at the top of index.html's body (the findings); none when empty.
    std::string index_top;

    // True when every page was written; false when the progress display can't be
    // shown, the user cancelled, or a page file can't be written. `entries` are the
    // recorder's HISTORY_DATA lists, [0] processes and [1] threads; the queues' texts
    // are read (and their files deleted) here. A null owner reports progress nowhere.
    bool Generate(DEVICE* device, const STRING& folder, HISTORY_OWNER* owner, LIST entries[2],
                  DATA_QUE& labels, DATA_QUE& cpu, DATA_QUE& memory);
};
