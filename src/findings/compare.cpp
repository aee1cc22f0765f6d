#include "findings/recording_reader.h"
