/*
 * Turns an arrow key into a direction code; with bTurned each arrow moves one place clockwise, so
 * Left gives Up.
 */
#include "app/ArrowKeyPtz.h"

#include <Qt>

int ArrowKeyPtz(int key, bool bTurned) {
    // 0 DirectionUp, 1 DirectionDown, 2 DirectionLeft, 3 DirectionRight.
    switch (key) {
        case Qt::Key_Left: return bTurned ? 0 : 2;
        case Qt::Key_Up: return bTurned ? 3 : 0;
        case Qt::Key_Right: return bTurned ? 1 : 3;
        case Qt::Key_Down: return bTurned ? 2 : 1;
        default: return -1;
    }
}
