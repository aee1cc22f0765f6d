#include "ui/korvane_app.h"

int main(int argc, char** argv) {
    return CKorvaneApp().Run(argc, argv);
}
