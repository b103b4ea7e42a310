; Restart the unit and wait until its loader answers again.
_TC "^M"
_SC "reset"
_WP
_SC "after"
