"""Clients of robot controllers."""
