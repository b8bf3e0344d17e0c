/*
 * Converts a stream preference to and from its word in text; matching is case-sensitive, and an
 * unknown name returns false and leaves p as it was.
 */
#include "app/viewer/ViewerDevice.h"

const char* StreamPreferenceName(StreamPreference p) {
    switch (p) {
        case StreamPreference::Main:
            return "main";
        case StreamPreference::Sub:
            return "sub";
        default:
            return "auto";
    }
}

bool StreamPreferenceFromName(const QString& name, StreamPreference& p) {
    if (name == QLatin1String("auto")) {
        p = StreamPreference::Auto;
    } else if (name == QLatin1String("main")) {
        p = StreamPreference::Main;
    } else if (name == QLatin1String("sub")) {
        p = StreamPreference::Sub;
    } else {
        return false;
    }
    return true;
}
