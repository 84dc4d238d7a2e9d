# The one version of orva: the plug-in's packages, the tool, the CMake and pkg-config files and
# this Python package. CMakeLists.txt reads it from here; pyproject.toml too.
__version__ = "1.0.0"
