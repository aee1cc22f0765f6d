#pragma once

// The application: runs the main window and ends when it closes. Any command-line
// argument ends it at once, before any window system is touched.
class CKorvaneApp {
public:
    int Run(int argc, char** argv);
};
