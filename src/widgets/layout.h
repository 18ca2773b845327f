// The layout reader: creates the widgets named in a Layout:<name> section.
#pragma once

/// 0, or -1 when the layout is not defined (reason logged).
int layout_init(const char *layout);
