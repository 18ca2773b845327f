// Expression functions every display offers: LCD::width and its siblings.
#pragma once

int drv_generic_init();
