/* The plug-in module is orva_core linked whole; its exports are chosen by orva_quicktime.version. */
typedef int orva_module_unit;
