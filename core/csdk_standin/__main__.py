"""python -m csdk_standin record|replay|show: see csdk_standin.session."""

import sys

from csdk_standin.session import main

sys.exit(main())
