# The one place the version is set: the package metadata is read from here at
# build time, and tolvane.__version__ and the command line report it.
__version__ = "0.1.0"
