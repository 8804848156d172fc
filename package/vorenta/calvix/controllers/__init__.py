"""Controllers driven by the control loop."""
