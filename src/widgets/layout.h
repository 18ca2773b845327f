// The layout reader: creates the widgets named in a Layout:<name> section.
#pragma once

int layout_init(const char *layout);
