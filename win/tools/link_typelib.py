#!/usr/bin/env python3
"""Copies the component's type library as widl wrote it (placeholder step)."""
import shutil
import sys

shutil.copyfile(sys.argv[1], sys.argv[2])
