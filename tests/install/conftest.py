"""The installed firmware roots of install_util, as a fixture of these tests."""

from install_util import installed  # noqa: F401
