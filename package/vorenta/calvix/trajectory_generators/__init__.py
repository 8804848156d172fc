"""Trajectory generators."""
