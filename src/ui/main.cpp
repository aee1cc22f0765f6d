/*
 * Passes the command line on and returns Run's result as exit code.
 */
#include "ui/application.h"

int main(int argc, char** argv) {
    return CKorvaneApp().Run(argc, argv);
}
