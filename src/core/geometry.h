// The display geometry: installed from the driver's description of its display as the
// text layer starts, the layout size grown by that layer; read by the display layers and
// by the widgets that size their glyphs by the cell.
#pragma once

extern int DROWS, DCOLS;  // physical display size in characters
extern int XRES, YRES;    // pixels of one character cell
extern int LROWS, LCOLS;  // layout framebuffer size
