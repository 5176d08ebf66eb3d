// The thirteen measuring parameters, range-checked, shared between the request server and vision.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

enum ConfigurationEnum {
    VISUAL_PRESET = 0,
    DIGITAL_GAIN = 1,
    MIN_DEPTH = 2,
    MAX_DEPTH = 3,
    MIN_AREA = 4,
    MAX_AREA = 5,
    FOW_WIDTH = 6,
    FOW_HEIGHT = 7,
    REGION_WIDTH = 8,
    REGION_HEIGHT = 9,
    REGION_OFFSET_X = 10,
    REGION_OFFSET_Y = 11,
    DRAW_SIZE = 12,
};

struct ConfigurationStruct {
    int VISUAL_PRESET = 3;
    int DIGITAL_GAIN = 2;
    float MIN_DEPTH = 0.29f;
    float MAX_DEPTH = 16;
    float MIN_AREA = 100;
    // Deliberately outside its own accepted range: it stands until a client sets a whole set.
    float MAX_AREA = 200000000.0f;
    float FOW_WIDTH = 65;
    float FOW_HEIGHT = 40;
    float REGION_WIDTH = 680;
    float REGION_HEIGHT = 550;
    int REGION_OFFSET_X = 0;
    int REGION_OFFSET_Y = 40;
    bool DRAW_SIZE = true;
};

// Some of the thirteen parameters: those given are to change, the others stay as they are.
struct ConfigurationUpdate {
    std::optional<int> VISUAL_PRESET;
    std::optional<int> DIGITAL_GAIN;
    std::optional<float> MIN_DEPTH;
    std::optional<float> MAX_DEPTH;
    std::optional<float> MIN_AREA;
    std::optional<float> MAX_AREA;
    std::optional<float> FOW_WIDTH;
    std::optional<float> FOW_HEIGHT;
    std::optional<float> REGION_WIDTH;
    std::optional<float> REGION_HEIGHT;
    std::optional<int> REGION_OFFSET_X;
    std::optional<int> REGION_OFFSET_Y;
    std::optional<bool> DRAW_SIZE;
};

class Configuration {
  public:
    static Configuration* getInstance();

    bool CheckParameterInt(ConfigurationEnum parameter, int value);
    bool CheckParameterFloat(ConfigurationEnum parameter, float value);

    ConfigurationStruct GetAll();
    // All thirteen values or none.
    bool SetAll(ConfigurationStruct config);
    // The given values alone, each with its range check, all or none, in one step: a value
    // written meanwhile by someone else (the floor calibration's MAX_DEPTH, another client's
    // update) is never written back. When a value is out of its range, `refused` names the first
    // such parameter and nothing changes.
    bool Update(const ConfigurationUpdate& update, ConfigurationEnum& refused);

    int GetVisualPreset();
    std::pair<float, float> GetDepth();
    std::pair<float, float> GetArea();
    std::pair<float, float> GetFow();
    std::pair<float, float> GetRegion();
    std::pair<int, int> GetRegionOffset();
    bool GetDrawSize();

    // Both values or neither.
    bool SetDepth(std::pair<float, float> depth);
    bool SetRegion(std::pair<float, float> region);
    bool SetRegionOffset(std::pair<int, int> offset);

    // The floor calibration's write: MAX_DEPTH alone, with the range check of SetDepth, in one
    // step, so that a value a client sets meanwhile (MIN_DEPTH included) is never written back.
    // `inForce` receives the MAX_DEPTH that holds afterwards: the old one when refused.
    bool SetMaxDepth(float maxDepth, float& inForce);

  private:
    Configuration() = default;

    // The server's thread replaces the set while vision reads it: a reader must never see a
    // half-applied SetAll or SetDepth.
    std::mutex lock;
    ConfigurationStruct currentConfig;
};
