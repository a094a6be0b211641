// Stand-ins of the security layer: none are left.
